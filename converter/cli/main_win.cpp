// The program on Windows: the command line comes as UTF-16, whatever the
// ANSI code page, and is turned into UTF-8 once, here; main.cpp is the
// entry everywhere else.
#include <string>
#include <vector>

#include "converter/cli/run.h"
#include "converter/platform/utf16_win.h"

int wmain(int argc, wchar_t** wargv) {
    std::vector<std::string> args;
    for (int i = 0; i < argc; ++i) args.push_back(quorlex::narrow(wargv[i], int(wcslen(wargv[i]))));
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    return quorlex::run(argc, argv.data());
}
