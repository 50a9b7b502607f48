// Timed playback through a filter DLL, the host's input for filters that want one, and the
// block-copy yardstick.
#include "benchmark/timed_playback.h"

#include <windows.h>
#include <psapi.h>

#include <stdio.h>
#include <string.h>

#include <algorithm>
#include <memory>

namespace bench {

namespace {

// Tracks and checks are numbered separately, which is why two of these can be 0.
enum { TRACK_RADIUS = 0, TRACK_STRENGTH = 1, TRACK_PASSES = 2, CHECK_CHROMA = 0 };

double seconds_between(const LARGE_INTEGER& start, const LARGE_INTEGER& end) {
    // Queried on the first call only; the counter's frequency is fixed while the system runs. At
    // 10,000,000 ticks a second, 25,000 ticks make 0.0025 s.
    static LARGE_INTEGER frequency = [] {
        LARGE_INTEGER value;
        QueryPerformanceFrequency(&value);
        return value;
    }();
    return static_cast<double>(end.QuadPart - start.QuadPart) / static_cast<double>(frequency.QuadPart);
}

// User and kernel time of the calling thread, in seconds.
double thread_seconds() {
    FILETIME created, exited, kernel, user;
    if (!GetThreadTimes(GetCurrentThread(), &created, &exited, &kernel, &user)) return 0;
    ULARGE_INTEGER k, u;
    // FILETIME is two 32-bit halves counting units of 100 ns, so they are joined before adding,
    // and 1e7 units make a second: 156,250 units are 0.015625 s.
    k.LowPart = kernel.dwLowDateTime;
    k.HighPart = kernel.dwHighDateTime;
    u.LowPart = user.dwLowDateTime;
    u.HighPart = user.dwHighDateTime;
    return static_cast<double>(k.QuadPart + u.QuadPart) / 1e7;
}

// The commit charge of the whole process, not only of the filter; callers subtract a reading taken
// earlier. 0 when the query fails.
unsigned long long committed_bytes() {
    PROCESS_MEMORY_COUNTERS counters;
    memset(&counters, 0, sizeof(counters));
    counters.cb = sizeof(counters);
    if (!GetProcessMemoryInfo(GetCurrentProcess(), &counters, sizeof(counters))) {
        return 0;
    }
    return counters.PagefileUsage;
}

// FNV-1a over each row's w pixels, read in place: the same value as hashing the packed picture
// 32-bit word by word, without packing it anywhere.
uint64_t picture_hash(const PIXEL_YC* picture, int w, int h, int line_size) {
    uint64_t hash = 14695981039346656037ull;
    const size_t row_bytes = static_cast<size_t>(w) * sizeof(PIXEL_YC);
    for (int y = 0; y < h; ++y) {
        // Rows are line_size bytes apart, but only the w pixels are hashed, so whatever lies in
        // the padding cannot change the value.
        const uint8_t* row = reinterpret_cast<const uint8_t*>(picture) + static_cast<size_t>(y) * line_size;
        size_t words = row_bytes / 4;
        for (size_t i = 0; i < words; ++i) {
            uint32_t word;
            memcpy(&word, row + 4 * i, 4);
            hash = (hash ^ word) * 1099511628211ull;
        }
        // The bytes left when a row is no multiple of 4: a row of 30 bytes gives 7 words and then
        // 2 single bytes.
        for (size_t i = words * 4; i < row_bytes; ++i) hash = (hash ^ row[i]) * 1099511628211ull;
    }
    return hash;
}

// What the plug-in says on the debugger's channel: the path it filters on from a frame on, and
// each run it filtered again. One playback at a time, like the host.
struct PluginNotes {
    bool parallel = false;
    int runs_filtered_again = 0;
};
PluginNotes plugin_notes;

// Stands in for OutputDebugStringA in the plug-in's imports while play runs. The parallel state
// holds until a line says otherwise, while filtered runs add up. Lines are matched by their
// beginning, and others are dropped.
void WINAPI note_debug_line(LPCSTR line) {
    int frame = 0;
    if (line == nullptr) return;
    if (sscanf(line, "Tandrel: parallel from frame %d", &frame) == 1) {
        plugin_notes.parallel = true;
    } else if (sscanf(line, "Tandrel: alone from frame %d", &frame) == 1) {
        plugin_notes.parallel = false;
    } else if (sscanf(line, "Tandrel: run from frame %d filtered again", &frame) == 1) {
        ++plugin_notes.runs_filtered_again;
    }
}

}  // namespace

// The clip is built only to learn the line size and the largest height. play reuses these buffers
// without resizing them, so the geometry in its setup must not need more than the one given here.
TimedPlayback::TimedPlayback(const emuhost::ClipGeometry& geometry) {
    emuhost::Clip clip(geometry);
    line_size_ = clip.line_size();
    buffer_rows_ = clip.max_h();
    edit_.assign(static_cast<size_t>(line_size_) * buffer_rows_, 0);
    temp_.assign(static_cast<size_t>(line_size_) * buffer_rows_, 0);
}

PlaybackTimes TimedPlayback::play(const std::string& dll_path, const PlaybackSetup& setup,
                                  std::vector<FrameDigest>* digests) {
    PlaybackTimes times;
    const int clip_frames = setup.geometry.frame_n;
    // A played_frames of 0, or one not below the clip's length, plays the whole clip. With 100 of
    // 300 frames the loop stops after 100, but the filter is still told the clip has 300.
    const int frame_n = setup.played_frames > 0 && setup.played_frames < clip_frames ? setup.played_frames : clip_frames;
    digests->assign(static_cast<size_t>(frame_n), FrameDigest());
    times.frame_ms.assign(static_cast<size_t>(frame_n), 0.0);
    times.frame_parallel.assign(static_cast<size_t>(frame_n), false);

    emuhost::Host host(setup.geometry);
    // Read before the DLL is loaded, so that the peak reported at the end is the growth from
    // loading and playing it.
    const unsigned long long base_bytes = committed_bytes();
    unsigned long long peak_bytes = base_bytes;
    if (!host.load(dll_path.c_str()) || host.get_table() == nullptr) {
        fprintf(stderr, "cannot load %s\n", dll_path.c_str());
        return times;
    }
    // A plain filter does not import it, and says nothing.
    plugin_notes = PluginNotes();
    // Undone before the unload below, while the module is still there.
    std::unique_ptr<emuhost::ScopedImportPatch> notes(new emuhost::ScopedImportPatch(
        host.module(), "KERNEL32.dll", "OutputDebugStringA", reinterpret_cast<void*>(&note_debug_line)));
    FILTER_DLL* fp = host.table();
    if (fp->func_proc == nullptr) {
        fprintf(stderr, "%s has no func_proc\n", dll_path.c_str());
        return times;
    }
    host.init();
    host.set_track(TRACK_RADIUS, setup.body.radius);
    host.set_track(TRACK_STRENGTH, setup.body.strength);
    host.set_track(TRACK_PASSES, setup.body.passes);
    host.set_check(CHECK_CHROMA, setup.body.chroma ? 1 : 0);
    host.set_fetch_cost_ms(setup.fetch_cost_ms);

    const emuhost::Clip& clip = host.clip();
    // The buffer outlives a playback, so without this the first frame would start on the last
    // picture of the previous one.
    std::fill(edit_.begin(), edit_.end(), 0);

    for (int frame = 0; frame < frame_n; ++frame) {
        FILTER_PROC_INFO fpip;
        // Built anew for each frame because the filter may change it: size and picture pointer are
        // read back after func_proc, and the next frame must start from the clip's size and edit_
        // again.
        memset(&fpip, 0, sizeof(fpip));
        fpip.ycp_edit = reinterpret_cast<PIXEL_YC*>(edit_.data());
        fpip.ycp_temp = reinterpret_cast<PIXEL_YC*>(temp_.data());
        fpip.w = clip.w();
        fpip.h = clip.h();
        fpip.max_w = clip.max_w();
        fpip.max_h = clip.max_h();
        fpip.frame = frame;
        fpip.frame_n = clip_frames;
        fpip.org_w = clip.w();
        fpip.org_h = clip.h();
        fpip.editp = emuhost::FAKE_EDITP;
        fpip.yc_size = sizeof(PIXEL_YC);
        fpip.line_size = line_size_;

        LARGE_INTEGER start, input_done, proc_done, end;
        const double thread_start = thread_seconds();
        // The host's counters run on through the playback, so a frame's share is the difference
        // from this reading.
        const double fetching_start = host.miss_seconds() + host.cache_making_seconds();
        QueryPerformanceCounter(&start);
        // A user's change: what the plug-in does about it (its instances finishing a run) is
        // part of the frame it comes before.
        const int timed = frame - setup.untimed_frames;
        // Counted from the first timed frame: with 10 untimed frames and a change every 50,
        // changes come before frames 60 and 110. The test for above 0 is needed since 0 and
        // negative multiples also leave no remainder. The strength is set to the value it already
        // has.
        if (setup.change_every > 0 && timed > 0 && timed % setup.change_every == 0) {
            host.set_track(TRACK_STRENGTH, setup.body.strength);
        }
        // A second start, so that the change above counts in the frame's total but not in the
        // input time.
        LARGE_INTEGER drawing;
        QueryPerformanceCounter(&drawing);
        host.draw_input(fp, frame, fpip.ycp_edit);
        QueryPerformanceCounter(&input_done);
        BOOL32 result = fp->func_proc(fp, &fpip);
        QueryPerformanceCounter(&proc_done);

        FrameDigest& digest = (*digests)[static_cast<size_t>(frame)];
        digest.result = result;
        digest.w = fpip.w;
        digest.h = fpip.h;
        // The filter may have set any size or pointer. One outside the clip's maximum is not
        // hashed, which would read past the buffer, and the digest keeps its default hash.
        if (fpip.ycp_edit != nullptr && fpip.w >= 0 && fpip.w <= clip.max_w() && fpip.h >= 0 &&
            fpip.h <= clip.max_h()) {
            // Hashing reads every pixel of the result on the host's thread, and that is the bulk
            // of what use_seconds measures.
            digest.hash = picture_hash(fpip.ycp_edit, fpip.w, fpip.h, fpip.line_size);
        }
        peak_bytes = std::max(peak_bytes, committed_bytes());
        QueryPerformanceCounter(&end);
        const double thread_spent = thread_seconds() - thread_start;

        const double frame_seconds = seconds_between(start, end);
        // Untimed frames stay out of the sums, though they still get their digest, frame_ms and
        // frame_parallel entries.
        if (frame >= setup.untimed_frames) {
            times.host_thread_seconds += thread_spent;
            times.fetch_seconds += host.miss_seconds() + host.cache_making_seconds() - fetching_start;
            times.seconds += frame_seconds;
            times.input_seconds += seconds_between(drawing, input_done);
            times.use_seconds += seconds_between(proc_done, end);
        }
        times.frame_ms[static_cast<size_t>(frame)] = 1000.0 * frame_seconds;
        // Read after func_proc, so a switch announced during this frame already counts for it.
        times.frame_parallel[static_cast<size_t>(frame)] = plugin_notes.parallel;
    }
    host.exit();
    peak_bytes = std::max(peak_bytes, committed_bytes());
    // Taken after exit, so that runs reported while the filter shuts down are included.
    times.runs_filtered_again = plugin_notes.runs_filtered_again;
    notes.reset();
    host.unload();
    times.peak_bytes = peak_bytes - base_bytes;
    // Set only here; the early returns above leave it untouched.
    times.ok = true;
    return times;
}

// Times a plain memcpy of one picture, w by h with its row padding. Both buffers are filled
// beforehand, so their pages are already in memory at the first copy. The picture must have at
// least 21 bytes, as each round writes its own source byte.
double block_copy_ms(const emuhost::ClipGeometry& geometry) {
    emuhost::Clip clip(geometry);
    const size_t bytes = static_cast<size_t>(clip.line_size()) * clip.h();
    std::vector<uint8_t> from(bytes, 1);
    std::vector<uint8_t> to(bytes, 0);
    const int copies = 21;
    std::vector<double> ms;
    for (int i = 0; i < copies; ++i) {
        from[static_cast<size_t>(i)] = static_cast<uint8_t>(i);
        LARGE_INTEGER start, end;
        QueryPerformanceCounter(&start);
        memcpy(to.data(), from.data(), bytes);
        QueryPerformanceCounter(&end);
        ms.push_back(1000.0 * seconds_between(start, end));
    }
    std::sort(ms.begin(), ms.end());
    // The volatile read uses the copied data, so the compiler cannot drop the copies as unused.
    volatile uint8_t keep = to[bytes / 2];
    (void)keep;
    // The median, index 10 of 21 sorted times, so a few copies slowed by other work do not shift
    // it as they would a mean.
    return ms[ms.size() / 2];
}

}  // namespace bench
