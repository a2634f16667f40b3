// Writes the legend strips of the colour maps (256 x 30, intensity 0 at the
// left) into the folder given as the only argument; the QML views show them.
//   halometer-colormap-legends <folder>
#include <cstdio>
#include <string>

#include <opencv2/imgcodecs.hpp>

#include "app/shell/viewers/colormap_legends.h"
#include "app/shell/viewers/colormaps.h"

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s <folder>\n", argv[0]);
        return 2;
    }
    const std::string folder = argv[1];
    for (const auto& legend : mirstad_sdk::kColormapLegends) {
        cv::Mat strip;
        mirstad_sdk::ApplyColormap(mirstad_sdk::LegendRamp(), strip, mirstad_sdk::ToColormapCode(legend.type));
        const std::string path = folder + "/" + legend.file;
        if (!cv::imwrite(path, strip, {cv::IMWRITE_JPEG_QUALITY, 100})) {
            std::fprintf(stderr, "cannot write %s\n", path.c_str());
            return 1;
        }
    }
    return 0;
}
