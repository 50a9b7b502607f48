// Every instance started, updated and ended, in index order.
#include "instances/lifecycle.h"

#include "front/instance_count.h"
#include "instances/filter_instance.h"
#include "relay/relay_state.h"

#include <new>
#include <string.h>

namespace {

bool ready = false;

// The body's extended data as last delivered to the copies.
unsigned char* delivered_data = nullptr;
int delivered_size = 0;

// Remembers the bytes delivered; true when they differ from the last ones (or cannot be kept).
bool note_delivered(const void* data, int size) {
    if (size == delivered_size && memcmp(delivered_data, data, static_cast<size_t>(size)) == 0) {
        return false;
    }
    if (size != delivered_size) {
        delete[] delivered_data;
        delivered_data = new (std::nothrow) unsigned char[static_cast<size_t>(size)];
        delivered_size = delivered_data != nullptr ? size : 0;
    }
    if (delivered_data != nullptr) {
        memcpy(delivered_data, data, static_cast<size_t>(size));
    }
    return true;
}

void forget_delivered() {
    delete[] delivered_data;
    delivered_data = nullptr;
    delivered_size = 0;
}

}  // namespace

bool instances_ready() {
    return ready;
}

void start_instances(FILTER_DLL* fp) {
    if (ready || instance_table[0] == nullptr) {
        return;  // a second func_init, or one after func_exit: the instances stay as they are
    }
    FilterInstance& body = instance_at(0);
    body.worker.start(&body);
    body.filter.prepare(reinterpret_cast<uintptr_t>(fp), &body, fp);

    // Every copy is started, loaded, checked and initialised before the next one is touched.
    for (int k = 1; k < instance_count(); ++k) {
        FilterInstance& copy = instance_at(k);
        copy.worker.start(&copy);
        copy.filter.prepare(static_cast<uintptr_t>(k), &copy, fp);
        copy.send_init();
    }
    ready = true;
}

void update_copies(FILTER_DLL* fp, int status) {
    if (!ready) {
        return;  // before func_init or after func_exit only the body has settings
    }
    deliver_extended_data(fp);
    // One copy at a time: each waits until its worker has taken the settings.
    for (int k = 1; k < instance_count(); ++k) {
        instance_at(k).send_update(fp, status);
    }
}

namespace {

// ex_data_ptr and ex_data_size mean something only with the flag: the host leaves them alone
// otherwise, and a table may hold junk there.
bool has_extended_data(const FILTER_DLL* fp) {
    return ready && (fp->flag & FILTER_FLAG_EX_DATA) != 0 && fp->ex_data_ptr != nullptr && fp->ex_data_size > 0;
}

}  // namespace

bool extended_data_changed(const FILTER_DLL* fp) {
    if (!has_extended_data(fp)) return false;
    return fp->ex_data_size != delivered_size ||
           memcmp(delivered_data, fp->ex_data_ptr, static_cast<size_t>(fp->ex_data_size)) != 0;
}

bool deliver_extended_data(const FILTER_DLL* fp) {
    if (!has_extended_data(fp)) {
        return false;
    }
    for (int k = 1; k < instance_count(); ++k) {
        instance_at(k).filter.take_extended_data(fp);
    }
    return note_delivered(fp->ex_data_ptr, fp->ex_data_size);
}

void stop_instances() {
    ready = false;
    forget_delivered();
    // Every one constructed, those beyond the count found beside the plug-in included.
    for (int k = 0; k < MAX_INSTANCES; ++k) {
        FilterInstance* instance = instance_table[k];
        if (instance == nullptr) {
            continue;  // nothing was started for it
        }
        // Stopped first, so no callback runs on the worker while the copy's func_exit does.
        instance->worker.stop();
        instance->filter.release();
        note_instance_records(k, nullptr, nullptr);
        delete instance;
        instance_table[k] = nullptr;
    }
}
