// Calls that show the system at work, to any program: the kernel log, what
// the kernel knows of each environment, the board's clock. Each hands over a
// copy into a buffer the caller names, checked as every buffer call checks.
#include <cstdint>
#include <cstring>

#include "abi/devices.h"
#include "abi/env.h"
#include "abi/errors.h"
#include "abi/memory_map.h"
#include "abi/pte.h"
#include "kernel/arch/arch.h"
#include "kernel/core/env.h"
#include "kernel/core/klog.h"
#include "kernel/core/pmap.h"
#include "kernel/syscalls.h"
#include "kernel/user_memory.h"

namespace {

constexpr uint32_t KLOG_CHUNK = 256; // bytes copied out per step, from a kernel buffer

// The environment with this id, live or a zombie (0: the caller), or null.
Env *env_present(uint32_t envid) {
    if (envid == 0) return curenv;
    Env *e = &envs[envx(envid)];
    return e->id == envid && e->status != ENV_STATUS_FREE ? e : nullptr;
}

// User pages e's address space maps, by a walk of its page tables: no
// count kept on the paths that map and unmap.
uint32_t mapped_pages(const Env *e) {
    if (!e->page_dir) return 0;
    uint32_t pages = 0;
    for (uint32_t va = 0; va < USER_VA_TOP; va += PDE_SPAN) {
        const Pte *table = pgdir_walk(e->page_dir, va);
        if (!table) continue;
        for (uint32_t i = 0; i < PT_ENTRIES; i++)
            if (table[i] & PTE_VALID) pages++;
    }
    return pages;
}
static_assert(USER_VA_TOP % PDE_SPAN == 0, "whole page tables below USER_VA_TOP");

uint8_t rtc_read(uint8_t reg) {
    arch_dev_write<uint8_t>(RTC_INDEX_PA, reg);
    return arch_dev_read<uint8_t>(RTC_DATA_PA);
}

constexpr uint8_t RTC_SECONDS = 0, RTC_MINUTES = 2, RTC_HOURS = 4, RTC_DAY = 7, RTC_MONTH = 8,
                  RTC_YEAR = 9, RTC_STATUS_A = 0x0a, RTC_STATUS_B = 0x0b;
constexpr uint8_t RTC_A_UPDATING = 0x80; // the clock is changing its registers
constexpr uint8_t RTC_B_BINARY = 0x04;   // values in binary, not BCD
constexpr uint8_t RTC_B_24_HOUR = 0x02;
constexpr uint8_t RTC_HOUR_PM = 0x80; // in 12-hour mode
constexpr uint32_t RTC_TRIES = 1000; // an update takes under 2 ms; a broken clock is not waited for

struct RtcFields {
    uint8_t second, minute, hour, day, month, year;
    bool operator==(const RtcFields &) const = default;
};

RtcFields rtc_fields() {
    for (uint32_t i = 0; i < RTC_TRIES && (rtc_read(RTC_STATUS_A) & RTC_A_UPDATING); i++) {
    }
    return {rtc_read(RTC_SECONDS), rtc_read(RTC_MINUTES), rtc_read(RTC_HOURS),
            rtc_read(RTC_DAY),     rtc_read(RTC_MONTH),   rtc_read(RTC_YEAR)};
}

constexpr uint8_t from_bcd(uint8_t v) {
    return static_cast<uint8_t>((v >> 4) * 10 + (v & 0x0f));
}
static_assert(from_bcd(0x59) == 59 && from_bcd(0x00) == 0);

} // namespace

ClockTime clock_from_rtc(const uint8_t (&raw)[6], uint8_t status_b) {
    // raw: second, minute, hour, day, month, year as the registers hold them.
    bool bcd = !(status_b & RTC_B_BINARY);
    auto value = [bcd](uint8_t v) { return bcd ? from_bcd(v) : v; };
    uint8_t hour = value(static_cast<uint8_t>(raw[2] & ~RTC_HOUR_PM));
    if (!(status_b & RTC_B_24_HOUR)) {
        // 12-hour mode: 12 AM is 0, 12 PM is 12.
        hour = static_cast<uint8_t>(hour % 12 + ((raw[2] & RTC_HOUR_PM) ? 12 : 0));
    }
    ClockTime t{};
    t.year = static_cast<uint16_t>(2000 + value(raw[5]) % 100);
    t.month = value(raw[4]);
    t.day = value(raw[3]);
    t.hour = hour;
    t.minute = value(raw[1]);
    t.second = value(raw[0]);
    return t;
}

int32_t sys_read_klog(uint32_t offset_va, uint32_t buf, uint32_t len) {
    if (!user_buffer_in_range(offset_va, sizeof(uint32_t)) || !user_buffer_in_range(buf, len))
        return ERR_INVALID;
    if (static_cast<int32_t>(len) < 0) return ERR_INVALID;
    uint32_t offset;
    copy_from_user(&offset, offset_va, sizeof offset);
    // Through a kernel buffer: a copy that ends the caller halfway leaves the
    // ring as it was, and nothing logged meanwhile lands in the caller's copy.
    char chunk[KLOG_CHUNK];
    uint32_t done = 0;
    while (done < len) {
        uint32_t want = len - done < KLOG_CHUNK ? len - done : KLOG_CHUNK;
        uint32_t at = offset;
        uint32_t n = klog_copy(&at, chunk, want);
        if (n == 0) {
            offset = at;
            break;
        }
        copy_to_user(buf + done, chunk, n);
        offset = at;
        done += n;
    }
    copy_to_user(offset_va, &offset, sizeof offset);
    return static_cast<int32_t>(done);
}

int32_t sys_get_env_info(uint32_t envid, uint32_t buf) {
    Env *e = env_present(envid);
    if (!e) return ERR_BAD_ENV;
    if (!user_buffer_in_range(buf, sizeof(EnvInfo))) return ERR_INVALID;
    EnvInfo info{};
    info.id = e->id;
    info.parent_id = e->parent_id;
    info.status = e->status;
    info.pages = mapped_pages(e);
    info.ticks = env_ticks[envx(e->id)];
    memcpy(info.name, env_name(e), ENV_NAME_MAX);
    copy_to_user(buf, &info, sizeof info);
    return 0;
}

int32_t sys_set_env_name(uint32_t envid, uint32_t name) {
    Env *e;
    if (int32_t r = envid2env(envid, &e, 1); r < 0) return r;
    char text[ENV_NAME_MAX];
    if (copy_string_from_user(text, name, sizeof text) < 0) return ERR_INVALID;
    env_set_name(e, text);
    return 0;
}

int32_t sys_get_clock(uint32_t buf) {
    if (!user_buffer_in_range(buf, sizeof(ClockTime))) return ERR_INVALID;
    // Read until two readings agree: an update between two registers would
    // give a time that never was (a minute's end with the next hour).
    RtcFields a = rtc_fields();
    for (uint32_t i = 0; i < RTC_TRIES; i++) {
        RtcFields b = rtc_fields();
        if (a == b) break;
        a = b;
    }
    uint8_t raw[6] = {a.second, a.minute, a.hour, a.day, a.month, a.year};
    ClockTime t = clock_from_rtc(raw, rtc_read(RTC_STATUS_B));
    copy_to_user(buf, &t, sizeof t);
    return 0;
}
