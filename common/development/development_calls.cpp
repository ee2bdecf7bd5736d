/*
 * Wraps the library's C calls so that a failure becomes a thrown LibraryFailure and a result comes
 * back ready to use, with modules and records in holders that release them. Wrappers with an
 * output pointer start it at null, pass the status to checkStatus and then treat a pointer that is
 * still null as a failure of its own.
 */
#include "development/development_calls.h"


void checkStatus(int status)
{
    if (status != KYVRA_SUCCESS)
        throw LibraryFailure{LibraryProblem{LibraryProblem::Kind::Status, status, {}, {}}};
}

void throwNothingDelivered(const char* call, const std::string& what)
{
    throw LibraryFailure{LibraryProblem{LibraryProblem::Kind::NothingDelivered, 0, call, what}};
}

ModuleHolder constructModule(int kind, const char* className)
{
    KyvraModule module = nullptr;
    checkStatus(kyvraConstructModule(kind, className, &module));
    if (module == nullptr)
        throwNothingDelivered("kyvraConstructModule", "kyvraConstructModule delivered no module");
    // The holder is made only after both checks, so a failed construction never reaches
    // kyvraReleaseModule.
    return ModuleHolder(module, kyvraReleaseModule);
}

namespace {

// The result is untyped: each caller must cast it to the struct that belongs to interfaceId, and
// the compiler cannot catch a mismatch.
const void* fetchInterface(const ModuleHolder& module, int interfaceId)
{
    void* table = nullptr;
    checkStatus(kyvraGetInterface(module.get(), interfaceId, &table));
    if (table == nullptr)
        throwNothingDelivered("kyvraGetInterface", "kyvraGetInterface delivered no operation table");
    return table;
}

} // namespace

const KyvraParametersTable& parametersInterface(const ModuleHolder& module)
{
    const auto* table = static_cast<const KyvraParametersTable*>(fetchInterface(module, KYVRA_PARAMETERS_INTERFACE));
    // getValuei is not checked, so code that starts to use it must test it first.
    if (table->setValuei == nullptr)
        throwNothingDelivered("kyvraGetInterface", "the parameters interface has no setValuei");
    return *table;
}

const KyvraImageFilterTable& imageFilterInterface(const ModuleHolder& module)
{
    const auto* table =
        static_cast<const KyvraImageFilterTable*>(fetchInterface(module, KYVRA_IMAGE_FILTER_INTERFACE));
    if (table->filterImage == nullptr)
        throwNothingDelivered("kyvraGetInterface", "the image filter interface has no filterImage");
    return *table;
}

const KyvraBlendTable& blendInterface(const ModuleHolder& module)
{
    const auto* table = static_cast<const KyvraBlendTable*>(fetchInterface(module, KYVRA_BLEND_INTERFACE));
    // Both entries are checked together because BlenderModule may keep the table from configure
    // and call compute later without another check.
    if (table->configure == nullptr || table->compute == nullptr)
        throwNothingDelivered("kyvraGetInterface", "the blend interface lacks configure or compute");
    return *table;
}

ImageHolder filterWith(const ModuleHolder& module, const ImageHolder& input)
{
    const KyvraImageFilterTable& filter = imageFilterInterface(module);
    _KyvraImage* output = nullptr;
    checkStatus(filter.filterImage(module.get(), input.get(), &output));
    if (output == nullptr)
        throwNothingDelivered("filterImage", "filterImage delivered no image");
    return ImageHolder(output, kyvraFreeImage);
}

std::shared_ptr<_KyvraImage> allocateRecord()
{
    void* storage = kyvraAlloc(sizeof(_KyvraImage));
    // kyvraAlloc returns no status, so null is the only sign of failure here.
    if (storage == nullptr)
        throw LibraryFailure{LibraryProblem{LibraryProblem::Kind::NoRecordMemory, 0, {},
                                            "kyvraAlloc could not provide " + std::to_string(sizeof(_KyvraImage)) +
                                                " bytes for an image record"}};
    // No field is set here; the caller must fill the record before passing it on.
    return std::shared_ptr<_KyvraImage>(static_cast<_KyvraImage*>(storage), kyvraFree);
}
