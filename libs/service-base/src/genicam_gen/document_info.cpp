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
    document_info info;
    info.ModelName = "M";
    info.VendorName = "V";
    return info;
}

} // namespace genicam_gen
