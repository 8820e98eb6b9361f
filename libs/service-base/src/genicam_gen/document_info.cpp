// Preset root records for generated documents.
#include "genicam_gen/document_info.h"

namespace genicam_gen {

document_info sample_document_info()
{
    document_info info;
    info.ModelName = "TestModel";
    info.VendorName = "TestVendor";
    return info;
}

document_info minimal_document_info()
{
    // Assigning one-character literals here trips a false -Wrestrict of
    // GCC 12 at -O3.
    document_info info;
    info.ModelName.assign(1, 'M');
    info.VendorName.assign(1, 'V');
    return info;
}

} // namespace genicam_gen
