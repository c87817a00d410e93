#include "app/environment.h"

#include <gtest/gtest.h>

#include <QtGlobal>

#include "trace/traffic_trace.h"

namespace quillmere {
namespace {

constexpr const char* kVariables[] = {"QUILLMERE_DTR",
                                      "QUILLMERE_RTS",
                                      "QUILLMERE_FLOW_CONTROL",
                                      "QUILLMERE_LISTEN_ADDRESS",
                                      "QUILLMERE_ALLOW_FROM",
                                      "QUILLMERE_TRACE",
                                      "QUILLMERE_TRACE_MAX_BYTES"};

// Each case sets only the variables it names ("NAME=value"); the others are unset.
Environment readWith(std::initializer_list<const char*> settings) {
    for (const char* name : kVariables) qunsetenv(name);
    for (const char* setting : settings) {
        const QByteArray text(setting);
        const qsizetype equals = text.indexOf('=');
        qputenv(text.left(equals).constData(), text.mid(equals + 1));
    }
    return readEnvironment();
}

TEST(Environment, NothingSetIsEveryDefault) {
    const Environment environment = readWith({});
    EXPECT_EQ(environment.lineControl.control, LineControl{});
    EXPECT_EQ(environment.lineControl.problem, "");
    EXPECT_EQ(environment.listening.address, "");
    EXPECT_EQ(environment.listening.allowFrom, std::nullopt);
    EXPECT_EQ(environment.trace.file, "");
    EXPECT_EQ(environment.trace.maxFileBytes.bytes, TrafficTrace::kDefaultMaxFileBytes);
    EXPECT_EQ(environment.trace.maxFileBytes.error, "");
}

TEST(Environment, EachVariableReachesItsSetting) {
    const Environment environment =
        readWith({"QUILLMERE_DTR=on", "QUILLMERE_FLOW_CONTROL=rtscts",
                  "QUILLMERE_LISTEN_ADDRESS=0.0.0.0", "QUILLMERE_ALLOW_FROM=192.0.2.0/24",
                  "QUILLMERE_TRACE=/tmp/t.log", "QUILLMERE_TRACE_MAX_BYTES=10M"});
    EXPECT_EQ(environment.lineControl.control, (LineControl{true, false, FlowControl::RtsCts}));
    EXPECT_EQ(environment.listening.address, "0.0.0.0");
    EXPECT_EQ(environment.listening.allowFrom, "192.0.2.0/24");
    EXPECT_EQ(environment.trace.file, "/tmp/t.log");
    EXPECT_EQ(environment.trace.maxFileBytes.bytes, 10 << 20);
}

// A service's settings can set a variable to nothing; for the list of who may connect that is not
// the same as leaving it out.
TEST(Environment, ABlankListIsKeptApartFromNone) {
    EXPECT_EQ(readWith({"QUILLMERE_ALLOW_FROM="}).listening.allowFrom, "");
    EXPECT_EQ(readWith({}).listening.allowFrom, std::nullopt);
}

// What cannot be read is kept, with the text as given, for the part that reports it.
TEST(Environment, WhatCannotBeReadIsKeptWithItsText) {
    const Environment environment =
        readWith({"QUILLMERE_RTS=high", "QUILLMERE_TRACE_MAX_BYTES=lots"});
    EXPECT_EQ(environment.lineControl.problem, "QUILLMERE_RTS=\"high\" is not on or off");
    EXPECT_EQ(environment.trace.maxFileBytesText, "lots");
    EXPECT_NE(environment.trace.maxFileBytes.error, "");
    // Only for the record: the program does not start.
    EXPECT_EQ(environment.trace.maxFileBytes.bytes, TrafficTrace::kDefaultMaxFileBytes);
}

}  // namespace
}  // namespace quillmere
