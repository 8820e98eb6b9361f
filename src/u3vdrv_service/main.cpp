// The entry of the service program orv-gentl-u3v-service.
#include "gds_service/console_main.h"

int main(int argc, char** argv)
{
    return gds_service::run_console_main(argc, argv);
}
