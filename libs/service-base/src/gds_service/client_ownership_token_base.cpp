// Tokens of the clients that open devices.
#include "gds_service/client_ownership_token_base.h"

#include "ipc_rpc/current_caller.h"

namespace gds_service {

client_token make_client_ownership_token()
{
    // Only the name is filled in here; `peer` stays empty.
    auto token = std::make_shared<client_ownership_token_base>();
    token->client_name = std::string(ipc_rpc::get_current_caller_id());
    return token;
}

std::string token_name(const client_token& token)
{
    return token ? token->client_name : std::string("client_id = 0x0");
}

namespace {

// Points at the caller's shared pointer itself and takes no share in the token, so that pointer
// variable must outlive the scope.
thread_local const client_token* current_client_token = nullptr;

} // namespace

current_client_scope::current_client_scope(const client_token& token) noexcept : previous_(current_client_token)
{
    current_client_token = &token;
}

current_client_scope::~current_client_scope()
{
    // Restoring the previous pointer lets scopes nest, provided they end in reverse order.
    current_client_token = previous_;
}

const client_token* current_client_scope::get() noexcept
{
    return current_client_token;
}

} // namespace gds_service
