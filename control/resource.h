// Resource ids of the control's file.
#pragma once

#define IDB_TOOLBOX 101
#define IDI_FACE 102
#define IDI_ABOUT 103
#define IDD_ABOUT 200
