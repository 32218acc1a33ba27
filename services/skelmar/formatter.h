// The line formatters: record handlers that write each record as one line, with a single write, to a
// writer. Derived formatters share the writer and a lock around it, so lines never interleave; a LineWriter
// (skelmar/line_writer.h) keeps them whole itself and is written to without that lock.
//
// Text lines: time=<local RFC 3339, milliseconds> level=<name> msg=<message> key=value ...; a group's
// members are written as group.member=value. Keys and values are written bare unless they are empty or hold
// white space, '=', '"', a control or a non-printing character; then they are quoted with escapes.
// JSON lines: {"time":<local RFC 3339, up to nanoseconds>,"level":...,"msg":...,<attributes>}; a group is
// a nested object.
// In both, an attribute "level" holding a level, in any group, shows the level's band name without offset.
#pragma once

#include <memory>

#include "platform/io.h"
#include "skelmar/level.h"
#include "skelmar/record.h"

namespace skelmar {

// Formatters that handle records at min_level and above.
std::shared_ptr<RecordHandler> NewTextFormatter(std::shared_ptr<platform::io::Writer> writer,
                                                skelmar::Level min_level);
std::shared_ptr<RecordHandler> NewJSONFormatter(std::shared_ptr<platform::io::Writer> writer,
                                                skelmar::Level min_level);

}  // namespace skelmar
