// host/msgid.h
//
// resource_core::BaseMsgID, the common base of the error objects that
// hzErrMsgId takes. An error object carries a catalogue key and at most one
// argument; the host's message catalogue turns the pair into the identifier
// and the text the user sees. Constructing one allocates only the string
// argument, on the raiser's own stack frame.
#pragma once

#include <cstdint>
#include <string>

#include "host/hz.h"

namespace resource_core {

class HZ_EXPORT BaseMsgID {
public:
    enum class ArgumentKind { none, number, text };

    explicit BaseMsgID(const char* key) : key_(key) {}
    BaseMsgID(const char* key, int64_t number) : key_(key), kind_(ArgumentKind::number), number_(number) {}
    BaseMsgID(const char* key, const std::string& text) : key_(key), kind_(ArgumentKind::text), text_(text) {}
    virtual ~BaseMsgID();

    const char* key() const { return key_; }
    ArgumentKind argumentKind() const { return kind_; }
    int64_t number() const { return number_; }
    const std::string& text() const { return text_; }

private:
    const char* key_;
    ArgumentKind kind_ = ArgumentKind::none;
    int64_t number_ = 0;
    std::string text_;
};

}  // namespace resource_core
