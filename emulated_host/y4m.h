// YUV4MPEG2 clips for the main job: 8-bit 4:2:0 and 4:4:4, read into and written from PIXEL_YC.
#pragma once

#include "host_interface/host_interface.h"

#include <string>
#include <vector>

namespace emuhost {

enum class ChromaLayout { YUV420, YUV444 };

struct YcClip {
    int w = 0;
    int h = 0;
    ChromaLayout chroma = ChromaLayout::YUV420;
    std::string rate = "30:1";    // the F field, numerator:denominator
    std::string aspect = "1:1";   // the A field
    std::vector<std::vector<PIXEL_YC>> frames;  // w * h pixels each, rows w apart
};

// Limited-range 8-bit video to the host's scale and back:
//   y  = (Y - 16) * 4096 / 219,   cb = (U - 128) * 4096 / 224,   cr = (V - 128) * 4096 / 224
//   Y  = 16 + y * 219 / 4096,     U  = 128 + cb * 224 / 4096,    V  = 128 + cr * 224 / 4096
// each rounded to the nearest, the 8-bit values clamped to 0..255. So Y 16..235 is y 0..4096 and
// U, V 16..240 are cb, cr -2048..2048; values outside those ranges keep their distance.
short yc_luma(int y8);
short yc_chroma(int c8);
int luma_8bit(int y);
int chroma_8bit(int c);

// Reads the whole file. 4:2:0 chroma is repeated over each 2 x 2 block it covers. False with a
// reason for a missing or unreadable file, a malformed header or frame, or another format
// (interlaced, another chroma layout or bit depth).
bool read_y4m(const std::string& path, YcClip* clip, std::string* error);

// Writes frames of w * h pixels in the clip's layout (4:2:0 chroma is the mean of each 2 x 2
// block). Written to path + ".part" and renamed at the end; nothing is left at path on failure.
bool write_y4m(const std::string& path, const YcClip& layout, const std::vector<std::vector<PIXEL_YC>>& frames,
               std::string* error);

}  // namespace emuhost
