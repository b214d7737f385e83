// Resource ids of the control's file.
#pragma once

#define IDB_TOOLBOX 101
#define IDI_FACE 102
#define IDI_ABOUT 103
#define IDD_ABOUT 200

// The About dialog's controls, named after the form's own.
#define IDC_LABEL1 201
#define IDC_LABEL2 202
#define IDC_LABEL4 204
#define IDC_TEXT1 205
#define IDC_LABEL6 206
#define IDC_COMMAND1 207
