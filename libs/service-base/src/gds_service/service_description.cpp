// The description record's values.
#include "gds_service/service_description.h"

namespace gds_service {

const service_description_record& service_description() noexcept
{
    static constexpr service_description_record record{"orv-gentl-u3v", "1.6.0.894", ""};
    return record;
}

} // namespace gds_service
