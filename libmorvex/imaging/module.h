// A processing module as the library sees it. The C operation tables of the
// binding live in the API layer, which checks the handle, traces the call,
// applies fault rules and then calls one of these methods; a module only
// does its own work and returns a status.
#pragma once

#include <string>
#include <utility>

#include "kyvra.h"
#include "runtime/status.h"

namespace morvex {

class Module {
public:
    virtual ~Module() = default;

    // True when the module offers the interface (KYVRA_*_INTERFACE).
    virtual bool hasInterface(int interfaceId) const = 0;

    // Parameters interface.
    virtual int getValuei(int /*id*/, int* /*value*/) { return kUnknownValue; }
    virtual int setValuei(int /*id*/, int /*value*/) { return kUnknownValue; }

    // Image filter interface: *out receives one new library-made record.
    virtual int filterImage(const _KyvraImage& /*in*/, _KyvraImage** /*out*/) { return kUnknownInterface; }

    // Blend interface. configure copies what it keeps; compute reads as many
    // images as configure was given and makes one new library-made record.
    virtual int configure(int /*n*/, const int* /*widths*/, const int* /*heights*/, double** /*D*/, double** /*K*/,
                          double** /*R*/, double** /*T*/)
    {
        return kUnknownInterface;
    }
    virtual int compute(_KyvraImage** /*images*/, _KyvraImage** /*out*/) { return kUnknownInterface; }

    // Why the last call was refused, in words (for kyvraGetErrorString);
    // empty when the module gave no reason. Taking it clears it.
    std::string takeRefusal() { return std::exchange(refusal_, std::string()); }

protected:
    // Returns `status`, keeping `why` as the reason of the refusal.
    int refuse(int status, std::string why)
    {
        refusal_ = std::move(why);
        return status;
    }

private:
    std::string refusal_;
};

} // namespace morvex
