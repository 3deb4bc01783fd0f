/*
 * Keeps the published settings behind a locked shared pointer that holds an immutable copy.
 */
#include "serve/settings.h"

#include <utility>

void CurrentServingSettings::Publish(ServingSettings settings)
{
    // The copy is built before the lock is taken, so readers wait only for the pointer swap.
    auto published = std::make_shared<const ServingSettings>(std::move(settings));
    std::lock_guard<std::mutex> hold(m_lock);
    m_settings = std::move(published);
}

std::shared_ptr<const ServingSettings> CurrentServingSettings::Get() const
{
    std::lock_guard<std::mutex> hold(m_lock);
    return m_settings;
}
