// Ids of the setup program's resources and of the controls of dialog 100.
// Included by the resource script and by the C++ sources.
#pragma once

#define IDD_SETUP 100
#define IDB_PRODUCT 1
#define IDI_PRODUCT 1

#define IDC_OK 1
#define IDC_EXIT 2
#define IDC_BROWSE 7
#define IDC_TITLE 101
#define IDC_TARGET_LABEL 102
#define IDC_TARGET_DIR 103
#define IDC_LANGUAGE_FRAME 104
#define IDC_START_MENU 105
#define IDC_DESKTOP 106
#define IDC_PROGRESS 107
#define IDC_GERMAN 201
#define IDC_ENGLISH 202
#define IDC_MORE_LANGUAGES 203
