// Turning a constructed instance into one that runs the body: instance 0 from the host's record,
// instance k from its own numbered copy, checked to be the same filter.
#include "instances/filter_instance.h"

#include "front/body.h"
#include "front/fatal_error.h"
#include "instances/filter_identity.h"
#include "relay/relay_state.h"

#include <stdio.h>
#include <string.h>

static void check_setting_counts(const FILTER_DLL* source) {
    if (source->track_n > MAX_SETTING_VALUES || source->check_n > MAX_SETTING_VALUES) {
        fatal_error(FATAL_TOO_MANY_SETTINGS, nullptr);
    }
}

void BodyFilter::take_host_state(const FILTER_DLL* host) {
    table.flag = (table.flag & ~FILTER_FLAG_ACTIVE) | (host->flag & FILTER_FLAG_ACTIVE);
    table.hwnd = host->hwnd;
    table.dll_path = host->dll_path;
}

void BodyFilter::take_extended_data(const FILTER_DLL* host) {
    if (module == nullptr || source_table == nullptr) {
        return;  // instance 0 works in the body's own buffer
    }
    if ((host->flag & FILTER_FLAG_EX_DATA) == 0 || (source_table->flag & FILTER_FLAG_EX_DATA) == 0) {
        return;  // no buffer of the filter's: whatever the table holds there is not one
    }
    void* own = source_table->ex_data_ptr;
    int size = host->ex_data_size < source_table->ex_data_size ? host->ex_data_size : source_table->ex_data_size;
    if (own == nullptr || host->ex_data_ptr == nullptr || size <= 0 || own == host->ex_data_ptr) {
        return;
    }
    memcpy(own, host->ex_data_ptr, static_cast<size_t>(size));
}

BOOL32 BodyFilter::prepare(uintptr_t source, HostServiceRequests* requests, const FILTER_DLL* host) {
    // Unsigned: a table may lie above 2 GB in a large-address-aware host, where a signed compare
    // would take its address for an index.
    bool from_host_table = source > 100;
    set_service_owner(from_host_table ? 0 : static_cast<int>(source), requests);
    module = nullptr;
    source_table = nullptr;

    if (from_host_table) {
        source_table = reinterpret_cast<const FILTER_DLL*>(source);
        check_setting_counts(source_table);
        // The copies are checked by their own tables, so the body is known by its own.
        expect_identity_of_body(BodyModule.table);
        // Taken after the body's own func_init has run, so the copy sees what it set up.
        memcpy(&table, source_table, sizeof(table));
        table.exfunc = const_cast<EXFUNC*>(service_table(0));
        table.func_proc = BodyCallbacks.func_proc;
        table.dll_hinst = BodyModule.module;
        take_host_state(host);
        note_instance_records(0, &table, nullptr);
        return TRUE;
    }

    int k = static_cast<int>(source);
    char file_name[32];
    _snprintf(file_name, sizeof(file_name) - 1, "korvane-%d.dll", k + 1);
    file_name[sizeof(file_name) - 1] = '\0';
    module = load_body_dll(file_name);  // reports its own failures
    GetFilterTableFunc entry = reinterpret_cast<GetFilterTableFunc>(
        reinterpret_cast<void*>(GetProcAddress(module, FILTER_TABLE_EXPORT)));
    if (entry == nullptr) {
        fatal_error(FATAL_COPY_NO_ENTRY, nullptr);
    }
    source_table = entry();
    if (source_table == nullptr) {
        fatal_error(FATAL_COPY_NULL_TABLE, nullptr);
    }
    check_setting_counts(source_table);

    // The copy's record is set up as the host sets up a filter's record: the service table, its
    // own module, the host's window and path. A filter names its settings file and loads its
    // resources through dll_hinst, so each copy gets its own file's. The copy's own table stays
    // as the copy made it, as the host leaves a filter's table alone (it may be read-only).
    memcpy(&table, source_table, sizeof(table));
    table.exfunc = const_cast<EXFUNC*>(service_table(k));
    table.dll_hinst = module;
    take_host_state(host);
    table.track = nullptr;
    table.check = nullptr;
    note_instance_records(k, &table, source_table);

    if (source_table->func_init != nullptr && !source_table->func_init(&table)) {
        fatal_error(FATAL_COPY_INIT_FAILED, nullptr);
    }
    if (!has_expected_name(source_table->name)) {
        fatal_error(FATAL_COPY_NAME_MISMATCH, nullptr);
    }
    if (!has_expected_information(source_table->information)) {
        fatal_error(FATAL_COPY_INFORMATION_MISMATCH, nullptr);
    }
    return TRUE;
}
