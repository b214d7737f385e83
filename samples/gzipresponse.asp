<%@ Language="VBScript" %>
<%
Option Explicit
' Sends the body of a POST back as gzip, with the KelpGzip control. Request
' and Response are the request's and the response's streams, so the body
' goes from the one into the other in one call, as it comes:
'   curl --data-binary @big.log -o big.log.gz http://server/gzipresponse.asp
Dim gz
If Request.TotalBytes = 0 Then
    Response.Status = "400 Bad Request"
    Response.Write "POST the data to compress."
Else
    Response.ContentType = "application/octet-stream"
    Response.AddHeader "Content-Encoding", "gzip"
    Set gz = Server.CreateObject("KelpGZip150a.KelpGzip")
    gz.WaitExecution = True               ' the page's thread serves Request and Response meanwhile
    gz.CompressStream Request, Response   ' the body from where it stands, at level 6
    If gz.GetLastError() <> 0 Then
        ' What has gone out cannot be called back: the client's gzip reader
        ' meets a cut stream. The server's log keeps the number.
        Response.AppendToLog "KelpGzip error " & gz.GetLastError()
    End If
End If
%>
