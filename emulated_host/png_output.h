// Pictures of the main job: a frame before and after side by side, and a chart of frames per second.
#pragma once

#include "host_interface/host_interface.h"

#include <string>
#include <vector>

namespace emuhost {

struct ChartBar {
    std::string label;  // digits, lower-case letters, space and '.'
    double value;
};

// Both write path + ".part" and rename it at the end; false with a reason, and nothing at path.
bool write_side_by_side_png(const std::string& path, const std::vector<PIXEL_YC>& before,
                            const std::vector<PIXEL_YC>& after, int w, int h, std::string* error);
bool write_bar_chart_png(const std::string& path, const std::string& title, const std::vector<ChartBar>& bars,
                         std::string* error);

}  // namespace emuhost
