// A ".tpf" capture of the zone profiler read back for tests: the events in
// file order and the zone-name table, parsed strictly (a stray byte makes the
// capture malformed, with the reason in `error`).
//
// Event fields by type: 16 zone begin (zone index, thread index, sequence
// number, parent sequence number or 0, time), 17 zone end (sequence number,
// time, 0), 18 marker (name index, time, thread index), 19 counter (counter
// index, its zone's sequence number, value).
#pragma once

#include <cstddef>
#include <cstdint>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace probe_capture {

inline std::vector<uint8_t> readBytes(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

inline uint32_t u32At(const std::vector<uint8_t>& b, size_t at)
{
    return uint32_t(b[at]) | uint32_t(b[at + 1]) << 8 | uint32_t(b[at + 2]) << 16 | uint32_t(b[at + 3]) << 24;
}

inline uint64_t u64At(const std::vector<uint8_t>& b, size_t at)
{
    return uint64_t(u32At(b, at)) | uint64_t(u32At(b, at + 4)) << 32;
}

struct Event {
    uint8_t type = 0;
    uint8_t flags = 0;       // a zone begin's second byte
    uint32_t field[5] = {};  // the words after the type word
};

// A capture file, parsed strictly: any stray byte makes it malformed.
struct Capture {
    bool wellFormed = false;
    std::string error;
    uint32_t version = 0;
    uint32_t facilities = 0;
    int64_t ticksPerSecond = 0;
    std::vector<Event> events;
    int64_t durationTicks = 0;
    std::vector<std::string> names;

    // Every index under which `name` was registered: the same text from
    // two sites has two.
    std::vector<uint32_t> indexesOf(const std::string& name) const
    {
        std::vector<uint32_t> out;
        for (uint32_t i = 0; i < names.size(); ++i)
            if (names[i] == name)
                out.push_back(i);
        return out;
    }
};

inline Capture parseCapture(const std::vector<uint8_t>& b)
{
    Capture c;
    auto fail = [&](const std::string& why) {
        c.error = why;
        return c;
    };
    if (b.size() < 16)
        return fail("no header");
    c.version = u32At(b, 0);
    c.facilities = u32At(b, 4);
    c.ticksPerSecond = int64_t(u64At(b, 8));
    size_t at = 16;
    for (;;) {
        if (at + 4 > b.size())
            return fail("no name table");
        uint8_t type = b[at];
        // A zone begin carries its flags in the second byte.
        if ((type != 16 && b[at + 1] != 0) || b[at + 2] != 0 || b[at + 3] != 0)
            return fail("type word with high bytes set at " + std::to_string(at));
        if (type == 255)
            break;
        size_t size = type == 16 ? 24 : (type == 17 || type == 18 || type == 19) ? 16 : 0;
        if (size == 0)
            return fail("unknown record type " + std::to_string(type) + " at " + std::to_string(at));
        if (at + size > b.size())
            return fail("record cut short");
        Event e;
        e.type = type;
        e.flags = b[at + 1];
        for (size_t i = 0; i + 1 < size / 4; ++i)
            e.field[i] = u32At(b, at + 4 + 4 * i);
        if (type == 17 && e.field[2] != 0)
            return fail("zone end with a non-zero last word");
        c.events.push_back(e);
        at += size;
    }
    if (at + 16 > b.size())
        return fail("name table head cut short");
    uint32_t count = u32At(b, at + 4);
    c.durationTicks = int64_t(u64At(b, at + 8));
    at += 16;
    for (uint32_t i = 0; i < count; ++i) {
        if (at + 8 > b.size())
            return fail("name length cut short");
        uint64_t length = u64At(b, at);
        at += 8;
        if (length > b.size() - at)
            return fail("name cut short");
        c.names.emplace_back(reinterpret_cast<const char*>(b.data() + at), size_t(length));
        at += size_t(length);
    }
    if (at != b.size())
        return fail("bytes after the name table");
    c.wellFormed = true;
    return c;
}

inline Capture readCapture(const std::string& path)
{
    return parseCapture(readBytes(path));
}

}  // namespace probe_capture
