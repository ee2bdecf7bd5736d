// A library call of the development that did not give what it should. The
// development goes no further with what it was doing and hands the problem
// to its caller: rig_develop ends on it, a live preview says why and goes on.
#pragma once

#include <string>

struct LibraryProblem {
    enum class Kind {
        // The call answered `status`; `text` is the library's text for it.
        Status,
        // The call answered success but left its result empty; `text` names
        // the call and what it did not deliver ("filterImage delivered no
        // image").
        NothingDelivered,
        // kyvraAlloc gave no storage for an image record; `text` says so.
        NoRecordMemory,
        // The library delivered an image the development cannot use (a
        // layout the program does not know, no pixels, one channel where a
        // colour image needs three); `text` says what is wrong with it.
        UnusableImage,
    };

    Kind kind = Kind::Status;
    int status = 0; // for Kind::Status only
    std::string text;
};
