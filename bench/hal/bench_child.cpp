#include "bench_child.h"

#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace tavric::bench {

Child RunChild(const std::vector<std::string>& args, int timeout_s) {
    return testing::ChildProcess::RunCapturing(args.front(), {args.begin() + 1, args.end()},
                                               std::chrono::seconds(timeout_s));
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
