// kmm's commands. Each command lives in a file of its own and adds itself to the table with
// KMM_COMMAND, so that main only dispatches.
//
// Conventions every command keeps: results on standard output; a failure prints one sentence
// naming the cause and the file to standard error and returns 1; wrong arguments print the
// command's usage to standard error and return 2.
#pragma once

#include <cstdio>

namespace kmm_tool {

// argv[0] is the command's name, argv[1..argc-1] its arguments.
using CommandRun = int (*)(int argc, char** argv);

struct Command {
    const char* name;
    const char* usage;    // "grab FILE FRAME OUT.bmp"
    const char* summary;  // one or more lines, for the help text
    int order;            // position in the help text
    CommandRun run;
};

bool addCommand(const Command& command);
const Command* findCommand(const char* name);
void printHelp(FILE* out);
// Prints "usage: kmm USAGE" for the named command to standard error; returns 2.
int usageError(const char* name);

}  // namespace kmm_tool

#define KMM_COMMAND(id, order, usage, summary, run)                               \
    namespace {                                                                   \
    [[maybe_unused]] const bool kmmCommandAdded_##id =                            \
        kmm_tool::addCommand(kmm_tool::Command{#id, usage, summary, order, run}); \
    }
