// Log calls under a rate limit, for lines a client can make the service write
// once per call, packet or connection with inputs of its choosing. Each call
// site has a limit of its own: its first hit is logged at once, later ones at
// most once a second, each logged one with the number passed over since the
// one before ("... (41 more not logged before)").
//
//     GDS_LOG_LIMITED(gds_helper::log::level::warn, gds_helper::log::channel::def,
//                     "{} refused a call of client '{}'", name, caller);
//
// A line whose level is off is neither counted nor formatted.
#pragma once

#include "gds_helper/log/log.h"
#include "gds_helper/log/rate_limit.h"

#include <cstddef>
#include <cstdint>
#include <optional>

/// GDS_LOG with the call site's own rate limit; safe from any thread.
#define GDS_LOG_LIMITED(level_, channel_, ...) GDS_LOG_LIMITED_PER(0, 1, (level_), (channel_), __VA_ARGS__)

/// GDS_LOG_LIMITED for a site that reports `kinds_` kinds of event (a bound of
/// one user or of all clients, say): each kind (`kind_`, 0 to kinds_ - 1) has
/// a limit of its own, so that a flood of one kind does not hide the other.
#define GDS_LOG_LIMITED_PER(kind_, kinds_, level_, channel_, ...)                                            \
    do {                                                                                                     \
        if (::spdlog::logger* gds_log_target_ = ::gds_helper::log::get_logger_if_enabled((level_), (channel_))) { \
            static constinit ::gds_helper::log::rate_limit gds_log_site_limits_[kinds_];                     \
            const ::std::size_t gds_log_kind_ = static_cast<::std::size_t>(kind_);                          \
            ::gds_helper::log::rate_limit& gds_log_site_limit_ =                                             \
                gds_log_site_limits_[gds_log_kind_ < (kinds_) ? gds_log_kind_ : (kinds_) - 1];               \
            if (const ::std::optional<::std::uint64_t> gds_log_passed_over_ = gds_log_site_limit_.admit())   \
                ::gds_helper::log::write_passed_over(                                                        \
                    *gds_log_target_, (level_), ::gds_helper::log::source_site{__FILE__, __LINE__, __func__}, \
                    *gds_log_passed_over_, __VA_ARGS__);                                                     \
        }                                                                                                    \
    } while (false)
