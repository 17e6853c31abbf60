// A program the test runs, with its output read back as it comes.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

namespace xtest {

class ChildProcess {
  public:
    using Clock = std::chrono::steady_clock;
    static constexpr std::chrono::seconds kPatience{20};

    // `environment`: variables set (a null value unsets one) on top of the test's own.
    ChildProcess(const std::vector<std::string>& argv,
                 const std::vector<std::pair<std::string, const char*>>& environment) {
        int out[2];
        if (pipe2(out, O_CLOEXEC) != 0) return;
        pid_ = fork();
        if (pid_ == 0) {
            prctl(PR_SET_PDEATHSIG, SIGKILL);
            dup2(out[1], 1);
            dup2(out[1], 2);
            for (const auto& [name, value] : environment) {
                if (value)
                    setenv(name.c_str(), value, 1);
                else
                    unsetenv(name.c_str());
            }
            std::vector<char*> args;
            for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
            args.push_back(nullptr);
            execv(args[0], args.data());
            _exit(127);
        }
        close(out[1]);
        out_ = out[0];
    }
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;
    ~ChildProcess() {
        if (pid_ > 0 && !exited_) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
        if (out_ >= 0) close(out_);
    }

    // Reads until the output holds `text` `times` times; false at the deadline or the output's
    // end.
    bool waitFor(const std::string& text, size_t times = 1) {
        const auto deadline = Clock::now() + kPatience;
        while (count(text) < times) {
            const auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
            pollfd p{out_, POLLIN, 0};
            if (left.count() <= 0 || poll(&p, 1, static_cast<int>(left.count())) <= 0) return false;
            char buffer[512];
            const ssize_t n = read(out_, buffer, sizeof buffer);
            if (n <= 0) return false;
            output_.append(buffer, static_cast<size_t>(n));
        }
        return true;
    }

    // The exit status once it ends (reading its output to the end), -1 when it does not end in
    // time or ends by a signal.
    int exitStatus() {
        waitFor(std::string(1, '\0'));  // never printed: reads until the output closes
        const auto deadline = Clock::now() + kPatience;
        int status = 0;
        while (Clock::now() < deadline) {
            if (waitpid(pid_, &status, WNOHANG) == pid_) {
                exited_ = true;
                return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
            }
            pollfd none{-1, 0, 0};
            poll(&none, 0, 10);  // the output has closed; the process is on its way out
        }
        return -1;
    }

    const std::string& output() const { return output_; }

    size_t count(const std::string& text) const {
        size_t n = 0;
        for (size_t at = output_.find(text); at != std::string::npos;
             at = output_.find(text, at + 1))
            ++n;
        return n;
    }

  private:
    pid_t pid_ = -1;
    int out_ = -1;
    bool exited_ = false;
    std::string output_;
};

}  // namespace xtest
