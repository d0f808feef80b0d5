// The files the program writes beside a collection or in its own home, and
// the classification file it reads: one row each, read by every opener.
#pragma once

// The directory a file is opened in.
enum class ReportHome {
    Start,    // the start directory of the run
    Program,  // the program's home (programDir)
};

struct ReportFile {
    const char* name;      // as messages and the usage screen name it
    const char* fileName;  // its name on the disk
    ReportHome home;
    bool fallback;    // where its home refuses it: run.fallbackDir, with a notice
    bool followLink;  // a link in its place leads to the file (the program's own files only)
    bool binary;      // opened "rb" / "wb", else as text
};

// The report files of a collection lie in its start directory, else in the
// fallback place, and are never reached through a link; the record lies in
// the program's home alone.
//                                           name            on the disk       home                 fallback followLink binary
inline constexpr ReportFile RECORD_FILE     {"VornMSX2.db",  "VornMSX2.db",    ReportHome::Program, false,   true,      true};
inline constexpr ReportFile HAVE_LIST       {"MSX2Have",     "MSX2Have.txt",   ReportHome::Start,   true,    false,     false};
inline constexpr ReportFile MISS_LIST       {"MSX2Miss",     "MSX2Miss.txt",   ReportHome::Start,   true,    false,     false};
inline constexpr ReportFile DUPES_ALL_LIST  {"RIZ2IviveG",   "RIZ2IviveG.txt", ReportHome::Start,   true,    false,     false};
inline constexpr ReportFile DUPES_RUN_LIST  {"RIZ2IviveL",   "RIZ2IviveL.txt", ReportHome::Start,   true,    false,     false};
inline constexpr ReportFile SCAN_LISTING    {"MSX2Scan",     "MSX2Scan.txt",   ReportHome::Start,   true,    false,     false};
inline constexpr ReportFile CHANGE_LOG      {"MSX2Log",      "MSX2Log.txt",    ReportHome::Start,   true,    false,     false};
inline constexpr ReportFile MESSAGE_LOG     {"MSX2Msgs",     "MSX2Msgs.txt",   ReportHome::Start,   true,    false,     false};
inline constexpr ReportFile ZIP_ERRORS      {"Vorn_ZIP",     "Vorn_ZIP.txt",   ReportHome::Start,   true,    false,     false};
inline constexpr ReportFile RAR_ERRORS      {"Vorn_RAR",     "Vorn_RAR.txt",   ReportHome::Start,   true,    false,     false};
inline constexpr ReportFile SEVENZIP_ERRORS {"Vorn_7Z",      "Vorn_7Z.txt",    ReportHome::Start,   true,    false,     false};
inline constexpr ReportFile CLASS_CONFIG    {"VornInfo.cfg", "VornInfo.cfg",   ReportHome::Program, false,   true,      false};

// Every row, for what goes over all of them.
inline constexpr const ReportFile* REPORT_FILES[] = {
    &RECORD_FILE, &HAVE_LIST,    &MISS_LIST,  &DUPES_ALL_LIST, &DUPES_RUN_LIST,  &SCAN_LISTING,
    &CHANGE_LOG,  &MESSAGE_LOG,  &ZIP_ERRORS, &RAR_ERRORS,     &SEVENZIP_ERRORS, &CLASS_CONFIG,
};

// The program's own directories in the start directory: where renamed
// images go, and where a copy goes whose name is taken there.
constexpr const char* REN_DIR_NAME = "MSX2Ren";
constexpr const char* DUPES_NAME = "RIZ2Ivive";
