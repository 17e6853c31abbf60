/*
 * Keeps the table of commands that main looks up and the help text prints. The KMM_COMMAND lines
 * fill it through addCommand during static initialisation, in no dependable order between files.
 * So the help sorts by each command's order field, while lookup goes by name alone.
 */
#include "Commands.h"

#include <algorithm>
#include <cstring>
#include <vector>

namespace kmm_tool {
namespace {

// Filled by static initialisers of the command files, so made on first use.
std::vector<Command>& table() {
    static std::vector<Command> commands;
    return commands;
}

}  // namespace

// Returns a value only so that KMM_COMMAND can call it as the initialiser of a constant.
bool addCommand(const Command& command) {
    table().push_back(command);
    return true;
}

// The pointer leads into the vector, so a later addCommand may invalidate it. Among equal names
// the first one added wins.
const Command* findCommand(const char* name) {
    for (const Command& command : table())
        if (!std::strcmp(command.name, name)) return &command;
    return nullptr;
}

void printHelp(FILE* out) {
    std::vector<Command> sorted = table();
    // Sorts a copy. Commands with equal order, as convert and edit with 55, stay as they were
    // added.
    std::stable_sort(sorted.begin(), sorted.end(),
                     [](const Command& a, const Command& b) { return a.order < b.order; });
    std::fprintf(out, "usage: kmm COMMAND [ARGUMENTS]\n\ncommands:\n");
    for (const Command& command : sorted) {
        // The usage in a column of its own when it fits, the summary's lines beside it.
        const int column = 26;
        // Leaves out the two spaces of indent: "demo" gives 4, so 22 spaces follow to reach the
        // column.
        int used = std::fprintf(out, "  %s", command.usage) - 2;
        const char* line = command.summary;
        bool first = true;
        while (*line) {
            const char* end = std::strchr(line, '\n');
            int length = end ? static_cast<int>(end - line) : static_cast<int>(std::strlen(line));
            if (!first || used >= column)
                std::fprintf(out, "\n%*s", column + 2, "");
            else
                std::fprintf(out, "%*s", column - used, "");
            std::fprintf(out, "%.*s", length, line);
            first = false;
            line = end ? end + 1 : line + length;
        }
        std::fprintf(out, "\n");
    }
}

int usageError(const char* name) {
    const Command* command = findCommand(name);
    if (command) std::fprintf(stderr, "usage: kmm %s\n", command->usage);
    return 2;
}

}  // namespace kmm_tool
