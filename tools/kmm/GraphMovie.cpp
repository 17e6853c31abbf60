// Movies opened in graph mode for kmm's commands: by name or from memory, the filters of the graph
// in words, and playing to the end while this thread serves the graph's notifications.
#include <fcntl.h>
#include <host/dshow.h>
#include <host/kernel.h>
#include <host/user.h>
#include <krvid10n.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "Jobs.h"
#include "ResultText.h"

namespace kmm_tool {

bool opensInGraphModeOnly(const char* path) {
    struct stat info {};
    // A missing file or a folder gets the edit-mode sentence, which names the problem plainly.
    if (stat(path, &info) != 0 || !S_ISREG(info.st_mode)) return false;
    return !isAviFile(path);
}

bool isAviFile(const char* path) {
    FILE* file = std::fopen(path, "rb");
    if (!file) return false;
    unsigned char head[12] = {};
    size_t got = std::fread(head, 1, sizeof head, file);
    std::fclose(file);
    return got == sizeof head && !std::memcmp(head, "RIFF", 4) && !std::memcmp(head + 8, "AVI ", 4);
}

namespace {

// The file's bytes mapped read-only: what a program holding a movie in memory passes on.
int loadFromMemory(const char* path, MovieHandle& handle, std::string& cause) {
    int fd = open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        cause = systemCause(errno);
        return RC_FAIL;
    }
    struct stat info {};
    if (fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
        cause = S_ISDIR(info.st_mode) ? "it is a folder" : systemCause(errno);
        close(fd);
        return RC_FAIL;
    }
    if (info.st_size <= 0 || info.st_size > INT32_MAX) {
        cause = info.st_size <= 0 ? "the file is empty" : "the file is larger than 2 GB";
        close(fd);
        return RC_FAIL;
    }
    void* bytes = mmap(nullptr, static_cast<size_t>(info.st_size), PROT_READ, MAP_PRIVATE, fd, 0);
    close(fd);
    if (bytes == MAP_FAILED) {
        cause = systemCause(errno);
        return RC_FAIL;
    }
    // The library copies the bytes, so the mapping goes as soon as the call returns.
    int result = K_MMLoadMemory(bytes, &handle, static_cast<int32_t>(info.st_size));
    munmap(bytes, static_cast<size_t>(info.st_size));
    if (result != RC_OK) cause = resultCause(result);
    return result;
}

}  // namespace

bool openGraphMovie(const char* path, MovieHandle& handle, bool fromMemory) {
    K_MMInit(&handle);
    std::string cause;
    int result = RC_FAIL;
    if (fromMemory) {
        result = loadFromMemory(path, handle, cause);
    } else {
        result = K_MMLoad(path, &handle, 0);
        if (result != RC_OK) cause = openProblem(path, resultCause(result));
    }
    if (result == RC_OK) return true;
    std::fprintf(stderr, "kmm: cannot open %s in graph mode: %s\n", path, cause.c_str());
    return false;
}

std::vector<std::string> graphFilterNames(MovieHandle& handle) {
    std::vector<std::string> names;
    auto* graph = static_cast<IGraphBuilder*>(handle.graphBuilder);
    IEnumFilters* filters = nullptr;
    if (!graph || FAILED(graph->EnumFilters(&filters))) return names;
    IBaseFilter* filter = nullptr;
    while (filters->Next(1, &filter, nullptr) == S_OK) {
        FILTER_INFO info{};
        if (SUCCEEDED(filter->QueryFilterInfo(&info))) {
            char name[256] = {};
            WideCharToMultiByte(CP_UTF8, 0, info.achName, -1, name, sizeof name, nullptr, nullptr);
            names.push_back(name);
            if (info.pGraph) info.pGraph->Release();
        }
        filter->Release();
    }
    filters->Release();
    return names;
}

void printGraphSummary(MovieHandle& handle) {
    if (handle.width > 0)
        std::printf("  graph mode: %d x %d, frames 0 to %d\n", handle.width, handle.height,
                    handle.length - 1);
    else
        std::printf("  graph mode: sound only, %d ms\n", handle.length);
    for (const std::string& name : graphFilterNames(handle))
        std::printf("  filter: %s\n", name.c_str());
}

bool playGraphToEnd(MovieHandle& handle) {
    stops = 0;
    K_MMSetEventCallback(printEvent, 0);
    int result = K_MMPlay(&handle, nullptr);
    if (result != RC_OK) {
        std::printf("  %s\n", resultSentence("K_MMPlay", result).c_str());
        return false;
    }
    const bool terminal = isatty(fileno(stdout));
    const char* unit = handle.width > 0 ? "frame" : "ms";
    DWORD start = GetTickCount();
    int32_t last = -1;
    DWORD moved = start;
    // The graph's events reach this thread's event window, so the notifications come while this
    // loop dispatches; the stop that follows the end is the last of them.
    while (stops == 0) {
        MSG message;
        while (PeekMessageA(&message, nullptr, 0, 0, PM_REMOVE)) DispatchMessageA(&message);
        int32_t position = 0;
        if (stops == 0 && K_MMGetCurrentPos(&handle, &position) == RC_OK && position != last) {
            if (terminal) {
                std::printf("\r  playing %s %d of %d", unit, position, handle.length);
                std::fflush(stdout);
            }
            last = position;
            moved = GetTickCount();
        }
        // A graph that stops moving without an event would keep the shell waiting for ever.
        if (stops == 0 && GetTickCount() - moved > 15000) {
            if (terminal) std::printf("\n");
            std::fflush(stdout);
            std::fprintf(stderr, "kmm: playback stalled: the position stayed at %d for 15 s\n",
                         last);
            K_MMStop(&handle);
            return false;
        }
        Sleep(5);
    }
    std::printf("%s  played to %s %d of %d in %lu ms\n", terminal ? "\r" : "", unit, last,
                handle.length, static_cast<unsigned long>(GetTickCount() - start));
    return true;
}

}  // namespace kmm_tool
