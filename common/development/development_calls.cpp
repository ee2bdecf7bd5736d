#include "development_calls.h"

#include "sdk_error.h"

void checkStatus(int status)
{
    if (status != KYVRA_SUCCESS)
        throw LibraryFailure{LibraryProblem{LibraryProblem::Kind::Status, status, sdkErrorText(status)}};
}

void throwNothingDelivered(const char* what)
{
    throw LibraryFailure{LibraryProblem{LibraryProblem::Kind::NothingDelivered, 0, what}};
}

ModuleHolder constructModule(int kind, const char* className)
{
    KyvraModule module = nullptr;
    checkStatus(kyvraConstructModule(kind, className, &module));
    if (module == nullptr)
        throwNothingDelivered("kyvraConstructModule delivered no module");
    return ModuleHolder(module, kyvraReleaseModule);
}

namespace {

const void* fetchInterface(const ModuleHolder& module, int interfaceId)
{
    void* table = nullptr;
    checkStatus(kyvraGetInterface(module.get(), interfaceId, &table));
    if (table == nullptr)
        throwNothingDelivered("kyvraGetInterface delivered no operation table");
    return table;
}

} // namespace

const KyvraParametersTable& parametersInterface(const ModuleHolder& module)
{
    const auto* table = static_cast<const KyvraParametersTable*>(fetchInterface(module, KYVRA_PARAMETERS_INTERFACE));
    if (table->setValuei == nullptr)
        throwNothingDelivered("the parameters interface has no setValuei");
    return *table;
}

const KyvraImageFilterTable& imageFilterInterface(const ModuleHolder& module)
{
    const auto* table =
        static_cast<const KyvraImageFilterTable*>(fetchInterface(module, KYVRA_IMAGE_FILTER_INTERFACE));
    if (table->filterImage == nullptr)
        throwNothingDelivered("the image filter interface has no filterImage");
    return *table;
}

const KyvraBlendTable& blendInterface(const ModuleHolder& module)
{
    const auto* table = static_cast<const KyvraBlendTable*>(fetchInterface(module, KYVRA_BLEND_INTERFACE));
    if (table->configure == nullptr || table->compute == nullptr)
        throwNothingDelivered("the blend interface lacks configure or compute");
    return *table;
}

ImageHolder filterWith(const ModuleHolder& module, const ImageHolder& input)
{
    const KyvraImageFilterTable& filter = imageFilterInterface(module);
    _KyvraImage* output = nullptr;
    checkStatus(filter.filterImage(module.get(), input.get(), &output));
    if (output == nullptr)
        throwNothingDelivered("filterImage delivered no image");
    return ImageHolder(output, kyvraFreeImage);
}

std::shared_ptr<_KyvraImage> allocateRecord()
{
    void* storage = kyvraAlloc(sizeof(_KyvraImage));
    if (storage == nullptr)
        throw LibraryFailure{LibraryProblem{LibraryProblem::Kind::NoRecordMemory, 0,
                                            "kyvraAlloc could not provide " + std::to_string(sizeof(_KyvraImage)) +
                                                " bytes for an image record"}};
    return std::shared_ptr<_KyvraImage>(static_cast<_KyvraImage*>(storage), kyvraFree);
}
