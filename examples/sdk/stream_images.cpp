// Streams images from the first camera the SDK finds: opens the system, looks for
// cameras on every interface, opens the first with control, streams COUNT images
// (100 unless given) with GetImage and RequeueBuffer, and prints each image's size
// and, at the end, the frame rate.
//   stream_images [COUNT]
// Exits 0 when every image came, 1 on an SDK error (its text on standard error), 2
// when no camera answers.
#include <Pellix/IImage.h>
#include <Pellix/Pellix.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <vector>

int main(int argc, char** argv) {
    const int count = argc > 1 ? std::atoi(argv[1]) : 100;
    if (count < 1) return std::fprintf(stderr, "usage: %s [COUNT]\n", argv[0]), 2;
    Pellix::ISystem* system = nullptr;
    try {
        system = Pellix::OpenSystem();
        std::vector<Pellix::DeviceInfo> cameras;
        for (int round = 0; round < 5 && cameras.empty(); ++round) {  // a camera may miss the first broadcast
            system->UpdateDevices(500);
            cameras = system->GetDevices();
        }
        if (cameras.empty()) {
            std::fputs("no camera found\n", stderr);
            Pellix::CloseSystem(system);
            return 2;
        }
        std::printf("camera %s (%s) at %s\n", cameras[0].SerialNumber().c_str(), cameras[0].ModelName().c_str(),
                    cameras[0].IpAddressStr().c_str());
        Pellix::IDevice* camera = system->CreateDevice(cameras[0]);
        camera->StartStream(16);
        std::chrono::steady_clock::time_point first;
        for (int n = 0; n < count; ++n) {
            Pellix::IImage* image = camera->GetImage(5000);  // throws TimeoutException after 5 s
            if (n == 0) first = std::chrono::steady_clock::now();
            std::printf(
                "image %d: frame %llu, %llu x %llu, %llu bytes%s\n", n + 1,
                static_cast<unsigned long long>(image->GetFrameId()),
                static_cast<unsigned long long>(image->GetWidth()), static_cast<unsigned long long>(image->GetHeight()),
                static_cast<unsigned long long>(image->GetSizeFilled()), image->IsIncomplete() ? " (incomplete)" : "");
            camera->RequeueBuffer(image);  // every image goes back to the stream
        }
        const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - first).count();
        if (count > 1) std::printf("%d images, %.1f frames/s\n", count, (count - 1) / seconds);
        camera->StopStream();
        system->DestroyDevice(camera);
        Pellix::CloseSystem(system);
        return 0;
    } catch (const GenICam::GenericException& e) {
        std::fprintf(stderr, "%s\n", e.GetDescription());
        try {
            if (system) Pellix::CloseSystem(system);  // also destroys the camera's device
        } catch (const GenICam::GenericException&) {
        }
        return 1;
    }
}
