// What the program asks of the system it runs on beside its files: where it
// is (the current directory, its executable, its home and the places its
// files go), how many threads it reads with, and its stop requests. Behind
// one abstract class, as the Disk is, so that a test can put its own in.
#pragma once

#include <cstddef>
#include <string>

namespace platform {

class Host {
public:
    virtual ~Host() = default;

    // The current directory into buf; false (and buf empty) when it does
    // not fit.
    virtual bool getCurrentDirectory(char* buf, size_t size) = 0;
    virtual bool setCurrentDirectory(const char* path) = 0;
    // Full path of the running executable (the real file, not a symlink);
    // false when it does not fit.
    virtual bool executablePath(char* buf, size_t size) = 0;

    // The program's home, where its record file lives, into buf, ending in a
    // separator. Windows: the executable's folder. POSIX: $VORNMSX2_HOME
    // when set; else the executable's directory in portable use
    // (VornMSX2.db or VornInfo.cfg already there); else
    // $XDG_DATA_HOME/VornMSX2 ($HOME/.local/share/VornMSX2 when that is
    // unset or relative). False (and buf empty) when the path does not fit.
    virtual bool programHome(char* buf, size_t size) = 0;
    // The directory the classification file is read from, given the home,
    // ending in a separator. Windows, and POSIX in portable use: the home.
    // Otherwise $XDG_CONFIG_HOME/VornMSX2 ($HOME/.config/VornMSX2) when
    // VornInfo.cfg is there, else the home.
    virtual std::string configDirectory(const char* home) = 0;
    // Where report files go when the start directory refuses them, ending
    // in a separator: the user's home directory here ("C:\" on Windows).
    virtual std::string fallbackDirectory() = 0;
    // Where the hidden dump mode moves images, ending in a separator.
    virtual std::string dumpDirectory() = 0;

    // Threads that read files ahead of the walk: $VORNMSX2_THREADS when it
    // is a number from 1 (none started) up, at most 16; else the number of
    // cores, at most 16.
    virtual int readThreadsSetting() = 0;

    // From here on, a request to stop (SIGTERM, SIGINT, SIGHUP; Ctrl+C,
    // Ctrl+Break or a closed console window on Windows) only raises a flag,
    // and a console that went away (SIGPIPE) is no reason to end: writes to
    // it fail and the run goes on.
    virtual void watchStopRequests() = 0;
    // True once a stop was requested. The one process-wide flag of the
    // program.
    virtual bool stopRequested() = 0;
};

// The system the process runs on. It holds no state of its own.
Host& realHost();

}  // namespace platform
