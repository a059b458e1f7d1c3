#pragma once
// Zip archives as a strict reader sees them: Python's zipfile decodes a name
// marked UTF-8 (general-purpose bit 11) as UTF-8 and refuses the whole
// archive when it does not decode, reads an unmarked name as code page 437,
// compares each local header's name with the central directory's, and checks
// every entry's CRC-32 as it reads the data.
#include <clocale>
#include <string>

#include "Platform/BoundedSubprocessRunner.h"

namespace duvi::test {

/// One line per entry of `zip` in the archive's order: the name's bytes
/// (printable ASCII as it is, every other byte as \xNN), "utf8" when the name
/// is marked UTF-8 or "raw" when it is not, and the number of bytes its data
/// read back. When Python cannot open or read the archive, "python failed: "
/// and what it printed.
inline std::string zipAsPythonReadsIt(const std::string& zip) {
    static const char* const script =
        "import sys, zipfile\n"
        "with zipfile.ZipFile(sys.argv[1]) as z:\n"
        "    for i in z.infolist():\n"
        "        utf8 = i.flag_bits & 0x800\n"
        "        name = i.orig_filename.encode('utf-8' if utf8 else 'cp437')\n"
        "        print(name.decode('ascii', 'backslashreplace'), 'utf8' if utf8 else 'raw', len(z.read(i)))\n";
    const auto result = BoundedSubprocessRunner::run("/usr/bin/python3", {"-c", script, zip}, 60.0, 1 << 20);
    if (result.exitCode != 0) return "python failed: " + result.combinedOutput();
    return result.stdout;
}

/// Sets the process's locale (every category) for its lifetime; `ok()` tells
/// whether the system has it.
class ScopedLocale {
public:
    explicit ScopedLocale(const char* name) : previous_(std::setlocale(LC_ALL, nullptr)) {
        ok_ = std::setlocale(LC_ALL, name) != nullptr;
    }
    ~ScopedLocale() { std::setlocale(LC_ALL, previous_.c_str()); }
    ScopedLocale(const ScopedLocale&) = delete;
    ScopedLocale& operator=(const ScopedLocale&) = delete;
    bool ok() const { return ok_; }

private:
    std::string previous_;
    bool ok_ = false;
};

} // namespace duvi::test
