// Compresses a file into a gzip file through .NET streams with the KelpGzip
// control, late-bound: any System.IO.Stream (a FileStream, a MemoryStream,
// a network or an HTTP request stream) goes to CompressStream behind
// ComStream, a small COM IStream over it.
//
//   StreamSample INPUT OUTPUT.gz [LEVEL]
//
// Prints what the job took; exits with the control's error number on
// failure. Build with the .NET Framework's compiler and run it at the width
// of the control you registered (/platform:x86 for bin32, x64 for bin64):
//   csc /nologo /platform:x64 /r:Microsoft.CSharp.dll StreamSample.cs
using System;
using System.IO;
using System.Runtime.InteropServices;
using System.Runtime.InteropServices.ComTypes;
using STATSTG = System.Runtime.InteropServices.ComTypes.STATSTG;

namespace KelpGzipSamples
{
    // A COM IStream over a .NET Stream, read and written from where it
    // stands. The runtime's COM wrapper of a managed object is agile, so
    // the control calls it on the job's threads, one call at a time. An
    // exception becomes its HRESULT (an IOException of a full disk,
    // 0x80070070), which ends the job with the control's read or write
    // error and closes the ErrorCode description.
    [ComVisible(true)]
    public sealed class ComStream : IStream
    {
        private readonly Stream stream;

        public ComStream(Stream stream)
        {
            this.stream = stream;
        }

        public void Read(byte[] pv, int cb, IntPtr pcbRead)
        {
            int n = stream.Read(pv, 0, cb);  // fewer than asked is fine; 0 is the end
            if (pcbRead != IntPtr.Zero) Marshal.WriteInt32(pcbRead, n);
        }

        public void Write(byte[] pv, int cb, IntPtr pcbWritten)
        {
            stream.Write(pv, 0, cb);
            if (pcbWritten != IntPtr.Zero) Marshal.WriteInt32(pcbWritten, cb);
        }

        // The control only asks where the stream stands (0 from the current
        // position); a stream that cannot seek says so, and counts as
        // standing at its start.
        public void Seek(long dlibMove, int dwOrigin, IntPtr plibNewPosition)
        {
            if (!stream.CanSeek) throw new NotSupportedException();
            long at = stream.Seek(dlibMove, dwOrigin == 0 ? SeekOrigin.Begin
                                            : dwOrigin == 1 ? SeekOrigin.Current : SeekOrigin.End);
            if (plibNewPosition != IntPtr.Zero) Marshal.WriteInt64(plibNewPosition, at);
        }

        // The size, for Percent, where the stream knows it: a stream of no
        // known length fails here, and Percent stays 0 until the end. A file
        // gives its name and time, which StoreName stores.
        public void Stat(out STATSTG pstatstg, int grfStatFlag)
        {
            if (!stream.CanSeek) throw new NotSupportedException();
            pstatstg = new STATSTG();
            pstatstg.type = 2;  // STGTY_STREAM
            pstatstg.cbSize = stream.Length;
            FileStream file = stream as FileStream;
            if (file != null)
            {
                long time = File.GetLastWriteTimeUtc(file.Name).ToFileTimeUtc();
                pstatstg.mtime.dwLowDateTime = unchecked((int)time);
                pstatstg.mtime.dwHighDateTime = (int)(time >> 32);
                if ((grfStatFlag & 1) == 0) pstatstg.pwcsName = Path.GetFileName(file.Name);  // 1: STATFLAG_NONAME
            }
        }

        // Called once a job into the stream has ended well.
        public void Commit(int grfCommitFlags)
        {
            stream.Flush();
        }

        public void SetSize(long libNewSize)
        {
            stream.SetLength(libNewSize);
        }

        public void CopyTo(IStream pstm, long cb, IntPtr pcbRead, IntPtr pcbWritten)
        {
            throw new NotImplementedException();  // E_NOTIMPL
        }

        public void Revert()
        {
            throw new NotImplementedException();
        }

        public void LockRegion(long libOffset, long cb, int dwLockType)
        {
            throw new NotImplementedException();
        }

        public void UnlockRegion(long libOffset, long cb, int dwLockType)
        {
            throw new NotImplementedException();
        }

        public void Clone(out IStream ppstm)
        {
            throw new NotImplementedException();
        }
    }

    public static class Program
    {
        // The control is apartment-threaded: its thread is a
        // single-threaded apartment's, which WaitExecution's wait pumps.
        [STAThread]
        public static int Main(string[] args)
        {
            if (args.Length < 2)
            {
                Console.Error.WriteLine("usage: StreamSample INPUT OUTPUT.gz [LEVEL]");
                return 2;
            }
            int level = args.Length > 2 ? int.Parse(args[2]) : 6;
            dynamic gz = Activator.CreateInstance(Type.GetTypeFromProgID("KelpGZip150a.KelpGzip", true));
            gz.WaitExecution = true;  // CompressStream returns when the job has ended
            gz.StoreName = true;      // the input's name and time, from Stat
            int error;
            using (var input = new FileStream(args[0], FileMode.Open, FileAccess.Read, FileShare.Read))
            using (var output = new FileStream(args[1], FileMode.Create, FileAccess.Write, FileShare.None))
            {
                gz.CompressStream(new ComStream(input), new ComStream(output), level);
                error = gz.GetLastError();
                if (error == 0)
                    Console.WriteLine("compressed {0} bytes of {1} into {2} bytes", gz.BytesDone, args[0], output.Length);
            }
            if (error != 0)
            {
                // A job into a stream cannot take back what it wrote: a
                // failed one leaves part of a gzip file, which goes here.
                File.Delete(args[1]);
                Console.Error.WriteLine("StreamSample: failed with error {0}", error);
            }
            Marshal.FinalReleaseComObject(gz);
            return error;
        }
    }
}
