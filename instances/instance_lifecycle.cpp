// Every instance started, updated and ended, in index order.
#include "instances/lifecycle.h"

#include "instances/filter_instance.h"

namespace {

bool ready = false;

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
    body.filter.prepare(reinterpret_cast<uintptr_t>(fp), &body);

    // Every copy is started, loaded, checked and initialised before the next one is touched.
    for (int k = 1; k < INSTANCE_COUNT; ++k) {
        FilterInstance& copy = instance_at(k);
        copy.worker.start(&copy);
        copy.filter.prepare(static_cast<uintptr_t>(k), &copy);
        copy.send_init();
    }
    ready = true;
}

void update_copies(FILTER_DLL* fp, int status) {
    if (!ready) {
        return;  // before func_init or after func_exit only the body has settings
    }
    // One copy at a time: each waits until its worker has taken the settings.
    for (int k = 1; k < INSTANCE_COUNT; ++k) {
        instance_at(k).send_update(fp, status);
    }
}

void stop_instances() {
    ready = false;
    for (int k = 0; k < INSTANCE_COUNT; ++k) {
        FilterInstance* instance = instance_table[k];
        if (instance == nullptr) {
            continue;  // nothing was started for it
        }
        // Stopped first, so no callback runs on the worker while the copy's func_exit does.
        instance->worker.stop();
        instance->filter.release();
        delete instance;
        instance_table[k] = nullptr;
    }
}
