// set_time_limit() and ini_set() both change max_execution_time through its
// INI entry, whose handler restarts the engine's timer: the listener hears
// of it from a handler put in front of the engine's.
#include "time_limit.h"

#include <cstring>

#include "php.h"
#include "zend_ini.h"

namespace {

constexpr const char kTimeLimitSetting[] = "max_execution_time";

struct TimeLimitListener {
    ExtTimeLimitListener function = nullptr;
    void* context = nullptr;
};

// Set between requests by the one caller; read while its request runs.
TimeLimitListener listener;

decltype(zend_ini_entry::on_modify) engineHandler = nullptr;

void announce(zend_long seconds)
{
    if (listener.function != nullptr) {
        listener.function(listener.context, static_cast<int>(seconds));
    }
}

ZEND_INI_MH(onTimeLimitChange)
{
    const auto result = engineHandler(entry, new_value, mh_arg1, mh_arg2, mh_arg3, stage);
    // Not at request end, where the setting goes back to its INI value. The
    // entry takes the new value only after this returns; the engine's
    // handler has set the timer from it.
    if (result == SUCCESS && (stage & (ZEND_INI_STAGE_RUNTIME | ZEND_INI_STAGE_HTACCESS)) != 0) {
        announce(EG(timeout_seconds));
    }
    return result;
}

} // namespace

void setTimeLimitListener(ExtTimeLimitListener function, void* context)
{
    listener = {function, context};
}

void watchTimeLimit()
{
    auto* entry = static_cast<zend_ini_entry*>(
        zend_hash_str_find_ptr(EG(ini_directives), kTimeLimitSetting, std::strlen(kTimeLimitSetting)));
    if (entry != nullptr && entry->on_modify != nullptr && engineHandler == nullptr) {
        engineHandler = entry->on_modify;
        entry->on_modify = onTimeLimitChange;
    }
}

void announceTimeLimit()
{
    // The engine's timer counts max_input_time until the script starts, and
    // then the setting.
    announce(zend_ini_long(kTimeLimitSetting, std::strlen(kTimeLimitSetting), 0));
}
