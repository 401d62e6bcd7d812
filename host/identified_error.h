// host/identified_error.h
//
// The one base of every error a front end reports: a stable identifier in
// the "family:name" form ("hz:moduleLoad", "nitf:truncated",
// "cli:outputFile") and a message. The host runtime's, the header reader's
// and the tool's errors all derive from it, so a front end catches one type
// and prints "identifier: message" or raises its language's error with both.
// It lives in host/ because that is the one folder below the runtime and the
// header reader alike; it is header-only and needs the standard library
// only, so the header reader stays a library of the standard library.
// A reader would get wrong: the module itself never throws this; its errors
// reach the runtime through hzErrMsgId and leave the call as hz::Error.
#pragma once

#include <stdexcept>
#include <string>

namespace velkor {

class IdentifiedError : public std::runtime_error {
public:
    IdentifiedError(std::string id, const std::string& message) : std::runtime_error(message), identifier(std::move(id))
    {
    }

    const char* message() const noexcept { return what(); }

    std::string identifier;
};

}  // namespace velkor
