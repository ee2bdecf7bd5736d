/*
 * Checked calls into the device library, so that callers never see a failing status or an empty
 * result. A status goes through checkStatus to reportError; a call that succeeds but delivers
 * nothing goes to reportMissingResult. The lookups share fetchInterface and then check the entries
 * of the table before handing it out. Objects the library makes leave here in shared holders that
 * carry the matching release function.
 */
#include "sdk_calls.h"

#include <cstdlib>
#include <iostream>

#include "ordered_output.h"
#include "sdk_error.h"

void reportError(int code)
{
    throwIfOutOfMemory(code); // before the settling, which holds standard error until an abort
    // std::abort runs no destructors and need not flush streams, so pending output is settled
    // first.
    settleOutputBeforeAbort();
    reportSdkError(code);
}

void reportMissingResult(const char* what)
{
    settleOutputBeforeAbort();
    std::cerr << "Kyvra API Error: " << what << std::endl;
    std::abort();
}

void checkStatus(int status)
{
    if (status != KYVRA_SUCCESS)
        reportError(status);
}

namespace {

const void* fetchInterface(const ModuleHolder& module, int interfaceId)
{
    // Starts out null so that a call which reports success without delivering a table is noticed
    // below.
    void* table = nullptr;
    checkStatus(kyvraGetInterface(module.get(), interfaceId, &table));
    if (table == nullptr)
        reportMissingResult("kyvraGetInterface delivered no operation table");
    return table;
}

} // namespace

const KyvraParametersTable& parametersInterface(const ModuleHolder& module)
{
    // The cast from void* is unchecked: the interface id and the table type have to be changed
    // together.
    const auto* table = static_cast<const KyvraParametersTable*>(fetchInterface(module, KYVRA_PARAMETERS_INTERFACE));
    // Only this entry is checked; a caller that starts using another one needs a check for it
    // here.
    if (table->setValuei == nullptr)
        reportMissingResult("the parameters interface has no setValuei");
    return *table;
}

const KyvraImageFilterTable& imageFilterInterface(const ModuleHolder& module)
{
    const auto* table =
        static_cast<const KyvraImageFilterTable*>(fetchInterface(module, KYVRA_IMAGE_FILTER_INTERFACE));
    if (table->filterImage == nullptr)
        reportMissingResult("the image filter interface has no filterImage");
    return *table;
}

const KyvraBlendTable& blendInterface(const ModuleHolder& module)
{
    const auto* table = static_cast<const KyvraBlendTable*>(fetchInterface(module, KYVRA_BLEND_INTERFACE));
    if (table->configure == nullptr || table->compute == nullptr)
        reportMissingResult("the blend interface lacks configure or compute");
    return *table;
}

ImageHolder filterWith(const ModuleHolder& module, const ImageHolder& input)
{
    const KyvraImageFilterTable& filter = imageFilterInterface(module);
    _KyvraImage* output = nullptr;
    checkStatus(filter.filterImage(module.get(), input.get(), &output));
    if (output == nullptr)
        reportMissingResult("filterImage delivered no image");
    // Should the holder's own allocation fail, shared_ptr calls the deleter on the record, so it
    // does not leak.
    return ImageHolder(output, kyvraFreeImage);
}

std::shared_ptr<_KyvraImage> allocateRecord()
{
    void* storage = kyvraAlloc(sizeof(_KyvraImage));
    if (storage == nullptr) {
        settleOutputBeforeAbort();
        std::cerr << "kyvraAlloc could not provide " << sizeof(_KyvraImage) << " bytes for an image record"
                  << std::endl;
        std::abort();
    }
    // The deleter is kyvraFree, to match kyvraAlloc, not the kyvraFreeImage used for records the
    // library made. No field of the record is set here; that is left to the caller.
    return std::shared_ptr<_KyvraImage>(static_cast<_KyvraImage*>(storage), kyvraFree);
}
