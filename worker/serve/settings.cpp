#include "serve/settings.h"

#include <utility>

#include "http/request_paths.h"

ServingSettings ServingSettingsOf(const wxString& docRoot, const wxString& defaultDoc,
                                  const wxString& phpExt, int logLevel, bool frontController)
{
    ServingSettings settings;
    settings.docRoot = docRoot.ToStdString(wxConvFile);
    settings.defaultDoc = defaultDoc.utf8_string();
    settings.phpExt = PhpExtWithDot(phpExt.utf8_string());
    settings.logLevel = logLevel;
    settings.frontController = frontController;
    return settings;
}

void CurrentServingSettings::Publish(ServingSettings settings)
{
    auto published = std::make_shared<const ServingSettings>(std::move(settings));
    std::lock_guard<std::mutex> hold(m_lock);
    m_settings = std::move(published);
}

std::shared_ptr<const ServingSettings> CurrentServingSettings::Get() const
{
    std::lock_guard<std::mutex> hold(m_lock);
    return m_settings;
}
