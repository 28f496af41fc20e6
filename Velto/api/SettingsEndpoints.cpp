/*
 * Handles the theme, view-mode and AI-provider routes. Each handler reads optional fields from the
 * request body, applies the ones present, and answers JSON with the resulting state read back from
 * the settings. registerWith binds each route to its handler with the settings captured by
 * reference, so they must outlive the server's handlers.
 */
#include "Velto/api/SettingsEndpoints.h"

#include "Velto/api/DebugServer.h"
#include "Velto/model/AppSettings.h"
#include "core/ai/AISettings.h"
#include "platform/L10n.h"

namespace settingsendpoints {

using namespace Qt::Literals::StringLiterals;

ApiAnswer theme(AppSettings &settings, const ApiRequest &request)
{
    const auto id = apihttp::textField(request.body, u"id"_s);
    // The missing-field answer and its status come from ApiAnswer.
    if (!id)
        return ApiAnswer::missingField(request, R"({"error":"missing id"})");
    // Not checked against the built-in themes: an unknown id is stored and shows the standard
    // theme, as a hand-edited settings file would.
    settings.setThemeID(*id);
    return ApiAnswer::json({{u"ok"_s, true}, {u"theme"_s, settings.themeID()}});
}

ApiAnswer viewMode(AppSettings &settings, const ApiRequest &request)
{
    // Each flag is optional; an absent one leaves its mode as it was. An empty body still answers
    // ok with the current modes.
    if (const auto focus = apihttp::flagField(request.body, u"focus"_s))
        settings.setIsFocusMode(*focus);
    if (const auto wide = apihttp::flagField(request.body, u"wide"_s))
        settings.setIsWideMode(*wide);
    return ApiAnswer::json({{u"ok"_s, true},
                            {u"focusMode"_s, settings.isFocusMode()},
                            {u"wideMode"_s, settings.isWideMode()}});
}

ApiAnswer aiProvider(AISettings &ai, const ApiRequest &request)
{
    const auto key = apihttp::textField(request.body, u"apiKey"_s);
    // Checked before anything is stored: a line break would end the key's header early when it
    // is sent.
    if (key && !AISettings::isValidAPIKey(*key)) {
        // Nothing is stored on refusal, not even a valid provider or model sent in the same body.
        ApiAnswer refused
            = ApiAnswer::json({{u"error"_s, L10n::text(u"settings.apiKeyInvalid"_s)}});
        refused.status = 400;
        return refused;
    }
    if (const auto name = apihttp::textField(request.body, u"provider"_s)) {
        // An unknown provider name is ignored, and the answer shows the provider unchanged.
        if (const auto provider = AIProviderTypes::fromString(*name))
            ai.setProvider(*provider);
    }
    if (key)
        ai.setApiKey(*key);
    if (const auto model = apihttp::textField(request.body, u"model"_s))
        ai.setModel(*model);
    // Reports effectiveModel rather than the stored field, so an unset model still answers with
    // the model in use.
    return ApiAnswer::json({{u"ok"_s, true},
                            {u"provider"_s, AIProviderTypes::toString(ai.provider())},
                            {u"isConfigured"_s, ai.isConfigured()},
                            {u"model"_s, ai.effectiveModel()}});
}

void registerWith(DebugServer &server, AppSettings &settings, AISettings &ai)
{
    server.setRouteHandler(ApiRoute::Theme, [&settings](const ApiRequest &r, auto connection) {
        DebugServer::send(connection, theme(settings, r));
    });
    server.setRouteHandler(ApiRoute::ViewMode, [&settings](const ApiRequest &r, auto connection) {
        DebugServer::send(connection, viewMode(settings, r));
    });
    server.setRouteHandler(ApiRoute::AIProvider, [&ai](const ApiRequest &r, auto connection) {
        DebugServer::send(connection, aiProvider(ai, r));
    });
}

} // namespace settingsendpoints
