#include "bench_child.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

namespace tavric::bench {

Child RunChild(const std::vector<std::string>& args, int timeout_s) {
    const auto file = std::filesystem::temp_directory_path() / ("stream-bench-" + std::to_string(getpid()));
    Child c;
    const pid_t pid = fork();
    if (pid == 0) {
        const int out = ::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        if (out >= 0) {
            dup2(out, 1);
            dup2(out, 2);
        }
        std::vector<char*> argv;
        for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        execvp(argv[0], argv.data());
        _exit(127);
    }
    if (pid < 0) return c;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(timeout_s);
    int status = 0;
    rusage ru{};
    for (;;) {
        const pid_t r = wait4(pid, &status, WNOHANG, &ru);
        if (r == pid) break;
        if (std::chrono::steady_clock::now() > deadline) {
            kill(pid, SIGKILL);
            wait4(pid, &status, 0, &ru);
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    c.exited_ok = WIFEXITED(status) && WEXITSTATUS(status) == 0;
    c.cpu_s = double(ru.ru_utime.tv_sec + ru.ru_stime.tv_sec) + double(ru.ru_utime.tv_usec + ru.ru_stime.tv_usec) / 1e6;
    std::ifstream in(file);
    std::stringstream ss;
    ss << in.rdbuf();
    c.output = ss.str();
    std::filesystem::remove(file);
    return c;
}

long long CountOf(const std::string& text, const std::string& name) {
    for (size_t at = text.find(name); at != std::string::npos; at = text.find(name, at + 1)) {
        if (at > 0 && (std::isalnum(static_cast<unsigned char>(text[at - 1])) || text[at - 1] == '_')) continue;
        size_t i = at + name.size();
        while (i < text.size() && text[i] == ' ') ++i;
        if (i >= text.size() || text[i] != '=') continue;
        ++i;
        while (i < text.size() && text[i] == ' ') ++i;
        if (i < text.size() && std::isdigit(static_cast<unsigned char>(text[i]))) return std::stoll(text.substr(i, 20));
    }
    return -1;
}

uint32_t FeatureRegister(const std::string& xml, const std::string& feature) {
    const size_t at = xml.find("Name=\"" + feature + "Reg\"");
    if (at == std::string::npos) return 0;
    const size_t open = xml.find("<Address>", at);
    if (open == std::string::npos) return 0;
    return static_cast<uint32_t>(std::stoul(xml.substr(open + 9, 12), nullptr, 16));
}

std::string Hex(uint32_t v) {
    char s[16];
    std::snprintf(s, sizeof s, "0x%X", v);
    return s;
}

std::unique_ptr<testing::NetnsPair> BenchPair(const char* name, int mtu) {
    if (geteuid() != 0) {
        std::printf("%s: skipped, it needs root (network namespaces, a veth of MTU %d)\n", name, mtu);
        return nullptr;
    }
    testing::NetnsAddresses addrs;
    addrs.mtu = mtu;
    std::string why;
    auto pair = testing::NetnsPair::Create(&why, addrs);
    if (!pair) std::printf("%s: skipped, %s\n", name, why.c_str());
    return pair;
}

const char* OptionValue(const char* arg, const char* name) {
    const size_t n = std::strlen(name);
    return std::strncmp(arg, name, n) == 0 && arg[n] == '=' ? arg + n + 1 : nullptr;
}

void TakeRunOptions(int* argc, char** argv, int* duration_s, double* rate_hz) {
    for (int i = 1; i < *argc;) {
        if (const char* v = OptionValue(argv[i], "--duration")) {
            *duration_s = std::max(1, std::atoi(v));
        } else if (const char* r = OptionValue(argv[i], "--rate")) {
            *rate_hz = std::max(1.0, std::atof(r));
        } else {
            ++i;
            continue;
        }
        std::memmove(argv + i, argv + i + 1, sizeof(char*) * size_t(*argc - i));  // argv[argc] is null
        --*argc;
    }
}

}  // namespace tavric::bench
