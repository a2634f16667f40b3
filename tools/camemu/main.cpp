// tavric-camera-emulator: runs the emulated GigE Vision camera until SIGINT or
// SIGTERM. Run it inside the camera namespace of tools/netns-pair.sh.

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sstream>
#include <string>

#include "camemu/emulator.h"
#include "camemu/interface_mac.h"

namespace {

using tavric::camemu::BeamParams;
using tavric::camemu::EmulatorConfig;
using tavric::camemu::StreamFaults;

// Goes to stdout, and asking for it is a success: main returns 0 after it. The defaults quoted in
// the text are typed in by hand from EmulatorConfig, BeamParams and EventSensorConfig, so a
// changed initialiser there needs the same change here.
void Usage() {
    std::puts(
        "Usage: tavric-camera-emulator [options]\n"
        "  --address IP          address to serve on (default 127.0.0.1; 0.0.0.0: any)\n"
        "  --netmask MASK        subnet mask reported (default 255.255.0.0)\n"
        "  --gateway IP          default gateway reported\n"
        "  --interface NAME      interface that FORCEIP reconfigures\n"
        "  --serial TEXT         serial number (default EMU0001)\n"
        "  --user-name TEXT      user-defined name\n"
        "  --mac AA:BB:CC:DD:EE:FF  MAC reported (default: that of the interface served on)\n"
        "  --sensor WxH          sensor size (default 1280x1024)\n"
        "  --zipped-xml          first URL names the zipped description\n"
        "  --heartbeat-ms N      initial heartbeat time-out (default 3000)\n"
        "  --beam gaussian|flattop\n"
        "  --centre X,Y          beam centre in sensor pixels (default: sensor centre)\n"
        "  --widths WX,WY        1/e^2 radii or flat-top semi-axes (default 120,80)\n"
        "  --rotation DEG        beam rotation (default 0)\n"
        "  --peak LEVEL          peak above background, 12-bit levels (default 3000)\n"
        "  --background LEVEL    background, 12-bit levels (default 40)\n"
        "  --noise SIGMA         Gaussian noise, 12-bit levels (default 0)\n"
        "  --image FILE          PNG or TIFF shown instead of the beam (at most 2^26 pixels)\n"
        "  --loss RATIO          stream packet loss, 0..1\n"
        "  --drop-ids A,B,...    packet ids dropped in every block\n"
        "  --reorder RATIO       stream packet reordering, 0..1\n"
        "  --duplicate RATIO     stream packet duplication, 0..1\n"
        "  --restart-ids N       block ids start at 1 again after every N blocks\n"
        "  --first-block-id N    id of the stream's first block (default 1; 0x prefix for hex)\n"
        "  --event-sensor        an event-sensor camera sending the known EVT 3.0 pattern\n"
        "  --max-block-size N    its largest block in bytes (default 1048576)\n"
        "  --rdma gvsp|gendc     stream over the RDMA channel (TCP 3956) instead of GVSP\n");
}

// Splits at the first separator and parses each half with strtod, which must consume the whole
// half. "1280x1024" with 'x' gives 1280 and 1024; "1,2,3" with ',' fails because the second half
// "2,3" stops at the comma. An empty half fails too. The outputs may already be written when the
// result is false, so callers must test it before relying on them.
bool Pair(const char* text, double* a, double* b, char sep) {
    std::string s(text);
    auto at = s.find(sep);
    if (at == std::string::npos) return false;
    // Each half stays alive while strtod's end pointer into it is read.
    const std::string first = s.substr(0, at), second = s.substr(at + 1);
    char* end = nullptr;
    *a = std::strtod(first.c_str(), &end);
    // An end pointer still at the start means nothing was parsed; a character left under it means
    // trailing text.
    if (end == first.c_str() || *end) return false;
    *b = std::strtod(second.c_str(), &end);
    return end != second.c_str() && !*end;
}

// Accepts the text only if strtod consumes all of it: "2.5" passes, "5ms" and "" do not. Range
// checks are left to the caller.
bool Number(const char* text, double* v) {
    char* end = nullptr;
    *v = std::strtod(text, &end);
    return end != text && !*end;
}

}  // namespace

// Parses options into cfg and faults, starts the camera, sleeps until a stop signal, then shuts
// down and prints totals. Exit status is 2 for a bad command line, 1 when the camera cannot start,
// and 0 after a normal stop or --help.
int main(int argc, char** argv) {
    EmulatorConfig cfg;
    StreamFaults faults;
    bool macGiven = false;
    // An alias into cfg, so the beam options have to be parsed before cfg is handed to the
    // Emulator.
    BeamParams& beam = cfg.beam;
    for (int i = 1; i < argc; ++i) {
        const std::string opt = argv[i];
        if (opt == "--help" || opt == "-h") {
            Usage();
            return 0;
        }
        // Options without a value must be matched above the check for a following argument; below
        // it they would swallow the next option or fail as the last one.
        if (opt == "--zipped-xml") {
            cfg.zipped_xml = true;
            continue;
        }
        if (opt == "--event-sensor") {
            cfg.event_sensor.on = true;
            continue;
        }
        if (i + 1 >= argc) {
            std::fprintf(stderr, "option %s needs a value\n", opt.c_str());
            return 2;
        }
        // Advances i past the value, so the loop's own increment lands on the next option.
        const char* v = argv[++i];
        double a = 0, b = 0;
        // Branches that validate clear this, and the single check after the chain reports the
        // option and its value.
        bool ok = true;
        if (opt == "--address")
            cfg.address = v;
        else if (opt == "--netmask")
            cfg.netmask = v;
        else if (opt == "--gateway")
            cfg.gateway = v;
        else if (opt == "--interface")
            cfg.interface_name = v;
        else if (opt == "--serial")
            cfg.serial = v;
        else if (opt == "--user-name")
            cfg.user_name = v;
        else if (opt == "--mac") {
            macGiven = true;
            unsigned m[6];
            // sscanf returns the number of fields converted, so fewer than six hex groups is
            // refused and cfg.mac stays as it was.
            ok = std::sscanf(v, "%x:%x:%x:%x:%x:%x", &m[0], &m[1], &m[2], &m[3], &m[4], &m[5]) == 6;
            for (int k = 0; ok && k < 6; ++k) cfg.mac[k] = uint8_t(m[k]);
        } else if (opt == "--sensor") {
            // Fractions are cut off on conversion: 640.5x480 gives a 640 by 480 sensor.
            ok = Pair(v, &a, &b, 'x') && a >= 64 && b >= 64;
            cfg.sensor_width = uint32_t(a);
            cfg.sensor_height = uint32_t(b);
        } else if (opt == "--heartbeat-ms") {
            ok = Number(v, &a) && a > 0;
            cfg.heartbeat_timeout_ms = uint32_t(a);
        } else if (opt == "--beam")
            ok = tavric::camemu::ParseBeamShape(v, &beam.shape);
        else if (opt == "--centre")
            ok = Pair(v, &beam.centre_x, &beam.centre_y, ',');
        else if (opt == "--widths")
            ok = Pair(v, &beam.width_x, &beam.width_y, ',') && beam.width_x > 0 && beam.width_y > 0;
        else if (opt == "--rotation")
            ok = Number(v, &beam.rotation_deg);
        else if (opt == "--peak")
            ok = Number(v, &beam.peak);
        else if (opt == "--background")
            ok = Number(v, &beam.background);
        else if (opt == "--noise")
            ok = Number(v, &beam.noise) && beam.noise >= 0;
        else if (opt == "--rdma")
            ok = tavric::camemu::ParseRdmaMode(v, &cfg.rdma) && cfg.rdma != tavric::camemu::RdmaMode::kOff;
        else if (opt == "--max-block-size") {
            // The field has 64 bits, but the limit is the largest 32-bit value, 4294967295.
            ok = Number(v, &a) && a >= 1 && a <= double(uint32_t(-1));
            cfg.event_sensor.max_block_size = uint64_t(a);
        } else if (opt == "--image")
            cfg.image_path = v;
        else if (opt == "--loss")
            ok = Number(v, &faults.loss_ratio) && faults.loss_ratio >= 0 && faults.loss_ratio <= 1;
        else if (opt == "--reorder")
            ok = Number(v, &faults.reorder_ratio);
        else if (opt == "--duplicate")
            ok = Number(v, &faults.duplicate_ratio);
        else if (opt == "--restart-ids") {
            ok = Number(v, &a) && a >= 0;
            faults.restart_ids_after = uint32_t(a);
        } else if (opt == "--first-block-id") {
            char* end = nullptr;
            errno = 0;
            // strtoull rather than Number, because a double holds only 53 bits exactly and an id
            // may use 64. Base 0 reads "0x10" as 16 and also "010" as octal 8. errno is cleared
            // first since strtoull sets it on overflow but never resets it. The test for '-' is
            // needed because strtoull would turn "-1" into 2^64 - 1 without an error.
            cfg.first_block_id = std::strtoull(v, &end, 0);
            ok = end != v && !*end && errno == 0 && cfg.first_block_id != 0 && v[0] != '-';
        } else if (opt == "--drop-ids") {
            std::stringstream ss(v);
            std::string item;
            // "0,5" drops the leader and packet 5 of each block. An empty item, as in "0,,5",
            // fails in Number. Repeating the option adds to the set.
            while (ok && std::getline(ss, item, ',')) {
                ok = Number(item.c_str(), &a) && a >= 0;
                faults.drop_packet_ids.insert(uint32_t(a));
            }
        } else {
            std::fprintf(stderr, "unknown option %s (see --help)\n", opt.c_str());
            return 2;
        }
        if (!ok) {
            std::fprintf(stderr, "bad value for %s: %s\n", opt.c_str(), v);
            return 2;
        }
    }

    // As a real camera, the MAC of its own interface: hosts address frames to it.
    if (!macGiven) tavric::camemu::InterfaceMac(cfg.address, cfg.interface_name, &cfg.mac);

    // Block the stop signals before any thread starts, then wait for one of them.
    sigset_t stop;
    sigemptyset(&stop);
    sigaddset(&stop, SIGINT);
    sigaddset(&stop, SIGTERM);
    // New threads inherit this mask, so it must be set before Start. Otherwise a worker could take
    // the signal, whose default action ends the process without Stop or the totals.
    pthread_sigmask(SIG_BLOCK, &stop, nullptr);

    tavric::camemu::Emulator camera(cfg);
    std::string error;
    if (!camera.Start(&error)) {
        std::fprintf(stderr, "tavric-camera-emulator: %s\n", error.c_str());
        return 1;
    }
    camera.SetStreamFaults(faults);
    std::printf("camera %s serving GVCP on %s:%u, description %s\n", cfg.serial.c_str(), cfg.address.c_str(),
                cfg.gvcp_port, camera.FirstUrl().c_str());
    // When stdout is a pipe or file it is block-buffered, and without the flush a script waiting
    // for this line would not see it until exit.
    std::fflush(stdout);
    int sig = 0;
    // A signal that arrived during Start stayed pending while blocked and is picked up here at
    // once.
    sigwait(&stop, &sig);
    camera.Stop();
    // Read after Stop has joined the threads, so the counters no longer move.
    auto s = camera.Stats();
    std::printf("stopped: %llu frames, %llu packets, %llu resent, %llu dropped\n",
                static_cast<unsigned long long>(s.frames_sent), static_cast<unsigned long long>(s.packets_sent),
                static_cast<unsigned long long>(s.packets_resent), static_cast<unsigned long long>(s.packets_dropped));
    return 0;
}
