// A library call of the development that did not give what it should. The
// development goes no further with what it was doing and hands the problem
// to its caller: rig_develop and the offline stitcher end on it, a live
// preview says why and goes on.
#pragma once

#include <optional>
#include <string>

struct LibraryProblem {
    enum class Kind {
        // The call answered `status`. The library's text for it is asked
        // only by whoever says why (describe, reportLibraryProblem), once.
        Status,
        // The call answered success but left its result empty; `call` names
        // the call, `text` says what it did not deliver ("filterImage
        // delivered no image").
        NothingDelivered,
        // kyvraAlloc gave no storage for an image record; `text` says so.
        NoRecordMemory,
        // The library delivered an image the development cannot use (a
        // layout the program does not know, no pixels, one channel where a
        // colour image needs three); `text` says what is wrong with it.
        UnusableImage,
    };

    Kind kind = Kind::Status;
    int status = 0;   // for Kind::Status only
    std::string call; // for Kind::NothingDelivered only
    std::string text; // for every kind but Kind::Status
};

// Why, in one line's words for a program that goes on: the library's text
// for a status (asked of it now), the text of any other problem.
std::string describe(const LibraryProblem& problem);

// Ends the program on the problem through its reporter of a failed library
// call (sdk_error.h): a status in the program's form, a result that was not
// delivered in its form for that, any other problem with its own line.
[[noreturn]] void reportLibraryProblem(const LibraryProblem& problem);
// The same when there is a problem.
void reportIfProblem(const std::optional<LibraryProblem>& problem);
