// User information of envelopes and the file's defaults, kept as tagged data.
#include <string>

#include "db_curr.h"
#include "db_database.h"
#include "db_env_link.h"
#include "db_envelope.h"
#include "db_file_prefs.h"
#include "db_folder.h"
#include "db_tag_data.h"
#include "install_dir.h"
#include "tbx_frame.h"
#include "tbx_lookup_bodies.h"
#include "tbx_text.h"
#include "tbxdb2.h"

namespace tbx {
namespace {

// The tag numbers under which the texts are stored. They are used alike in an envelope's user tags
// and in the file's user preferences, and the five user texts do not follow the numbers' order.
constexpr WORD kTagUserText1 = 0x38b;
constexpr WORD kTagUserText2 = 0x385;
constexpr WORD kTagUserText3 = 0x38a;
constexpr WORD kTagUserText4 = 0x389;
constexpr WORD kTagUserText5 = 0x386;
constexpr WORD kTagMileageRate = 0x3c0;
constexpr WORD kTagCurrency = 0x3a1;

// Output sizes: the user texts hold at most 255 characters (256-byte buffers), the rate is cut
// to 10 characters from the tag (19 from the registry), the currency to 22.
constexpr std::size_t kUserTextSize = 256;
// Passed to CopyOut as 11 bytes, so at most 10 characters come from the tag.
constexpr std::size_t kTagRateLength = 10;
// Matches the 20-byte mileageRate buffer the interface header gives, so at most 19 characters are
// written.
constexpr std::size_t kMileageRateSize = 20;
// Passed to CopyOut as 23 bytes, matching the header's 23-byte currency buffer.
constexpr std::size_t kCurrencyLength = 22;

// Read under HKEY_CURRENT_USER by ReadRegistryMileageRate.
constexpr char kOptionsKey[] = "Software\\Teskavo\\Tabrio\\Options";
constexpr char kMileageRateValue[] = "MileageRate";

// The user-tag list of the envelope `envelopeName` in folder `folderName`; nullptr when either
// is not found.
CDbTagDataList* UserTagsOf(CDbDatabase& database, const char* folderName, const char* envelopeName) {
    CDbFolder* folder = FindFolder(database, folderName);
    if (!folder || !folder->GetEnvelopeList()) return nullptr;
    // A null envelope name is looked up as the empty name.
    CDbEnv* link = folder->GetEnvelopeList()->FindByName(envelopeName ? envelopeName : "");
    if (!link) return nullptr;
    CDbBaseEnv* envelope = link->GetEnvelope(FALSE);
    return envelope->GetUserTags();
}

// The registry's mileage rate, when it is there (at most 19 characters). A settings hive that
// cannot be read is no missing value: the call fails (FailForCause), so nothing goes on with a
// rate that was not read.
bool ReadRegistryMileageRate(char (&rate)[kMileageRateSize]) {
    // One byte more than the rate takes, so a stored rate of 19 characters with its terminator is read.
    char value[kMileageRateSize + 1] = {};
    long hiveFailure = ERROR_SUCCESS;
    const bool read =
        ReadTextValue(HKEY_CURRENT_USER, kOptionsKey, kMileageRateValue, value, sizeof value, hiveFailure);
    if (hiveFailure != ERROR_SUCCESS) tbx::FailForCause(static_cast<DWORD>(hiveFailure));
    if (!read) return false;
    // The 21-byte buffer is cut to 20 bytes here, so at most 19 characters come through.
    CopyOut(rate, sizeof rate, value);
    return true;
}

void CopyTag(CDbTagDataList* tags, WORD tag, char* out) {
    if (!out) return;
    // A tag that is not in the list gives an empty text rather than leaving the buffer as it was.
    CDbTagData* item = tags->Find("", tag);
    // Each output buffer is taken as kUserTextSize bytes: at most 255 characters and a zero.
    CopyOut(out, kUserTextSize, item ? item->GetText().GetString() : "");
}

std::int32_t GetUserInfo(CDbDatabase& database, const char* folderName, const char* envelopeName,
                         char* const (&texts)[5], char* mileageRate, char* currency) {
    static constexpr WORD kTextTags[5] = {kTagUserText1, kTagUserText2, kTagUserText3, kTagUserText4,
                                          kTagUserText5};
    CDbTagDataList* tags = UserTagsOf(database, folderName, envelopeName);
    // A missing folder or envelope answers 1 with no output buffer written.
    if (!tags) return 1;
    // A null entry is skipped by CopyTag; TBXGetUserInfo passes null for the fourth and fifth
    // texts.
    for (int i = 0; i < 5; ++i) CopyTag(tags, kTextTags[i], texts[i]);
    if (mileageRate) {
        if (CDbTagData* rate = tags->Find("", kTagMileageRate))
            CopyOut(mileageRate, kTagRateLength + 1, rate->GetText());
        char registryRate[kMileageRateSize];
        // A registry rate, when one is stored, replaces the tag's rate. For example, tag "0.31"
        // and registry "0.345" give "0.345"; with no registry value the tag's text stays.
        if (ReadRegistryMileageRate(registryRate)) CopyOut(mileageRate, kMileageRateSize, registryRate);
    }
    if (currency) {
        if (CDbTagData* item = tags->Find("", kTagCurrency)) {
            CopyOut(currency, kCurrencyLength + 1, item->GetText());
        } else {
            auto* prefs = static_cast<CDbFilePrefs*>(database.GetFilePrefs());
            // A file without preferences throws, and the framing call treats that as a failure.
            if (!prefs) ThrowUserException();
            // A file without a default currency (the empty template has none) gives an empty
            // text rather than a failure that closes the file.
            CDbCurr* fallback = prefs->GetDefaultCurrency(TRUE);
            CopyOut(currency, kCurrencyLength + 1, fallback ? fallback->GetName() : "");
        }
    }
    return 1;
}

std::int32_t SetUserInfo(CDbDatabase& database, const char* folderName, const char* envelopeName,
                         std::initializer_list<std::pair<WORD, const char*>> values) {
    CDbTagDataList* tags = UserTagsOf(database, folderName, envelopeName);
    // A missing folder or envelope answers 0 and stores nothing.
    if (!tags) return 0;
    // Each pair is written in the order given, and a null text is stored as the empty text.
    for (const auto& [tag, text] : values) tags->SetTagText(tag, text ? text : "");
    return 1;
}

}  // namespace
}  // namespace tbx

using tbx::Framed;

extern "C" {

std::int32_t TBXGetUserInfo(const char* folderName, const char* envelopeName, char* userText1,
                            char* userText2, char* userText3, char* mileageRate, char* currency) {
    return Framed(0, 0, [&](CDbDatabase& database) {
        // Only three user texts are written; the nulls for the fourth and fifth make GetUserInfo
        // skip them.
        return tbx::GetUserInfo(database, folderName, envelopeName,
                                {userText1, userText2, userText3, nullptr, nullptr}, mileageRate, currency);
    });
}

std::int32_t TBXGetUserInfo2(const char* folderName, const char* envelopeName, char* userText1,
                             char* userText2, char* userText3, char* userText4, char* userText5,
                             char* mileageRate, char* currency) {
    return Framed(0, 0, [&](CDbDatabase& database) {
        return tbx::GetUserInfo(database, folderName, envelopeName,
                                {userText1, userText2, userText3, userText4, userText5}, mileageRate,
                                currency);
    });
}

std::int32_t TBXSetUserInfo(const char* folderName, const char* envelopeName, const char* userText1,
                            const char* userText2, const char* userText3, const char* mileageRate,
                            const char* currency) {
    return Framed(0, 0, [&](CDbDatabase& database) {
        return tbx::SetUserInfo(database, folderName, envelopeName,
                                {{tbx::kTagUserText1, userText1},
                                 {tbx::kTagUserText2, userText2},
                                 {tbx::kTagUserText3, userText3},
                                 {tbx::kTagMileageRate, mileageRate},
                                 {tbx::kTagCurrency, currency}});
    });
}

std::int32_t TBXSetUserInfo2(const char* folderName, const char* envelopeName, const char* userText1,
                             const char* userText2, const char* userText3, const char* mileageRate,
                             const char* currency, const char* userText4) {
    return Framed(0, 0, [&](CDbDatabase& database) {
        // Adds only the fourth user text to what TBXSetUserInfo stores; the fifth is never written
        // by these calls.
        return tbx::SetUserInfo(database, folderName, envelopeName,
                                {{tbx::kTagUserText1, userText1},
                                 {tbx::kTagUserText2, userText2},
                                 {tbx::kTagUserText3, userText3},
                                 {tbx::kTagUserText4, userText4},
                                 {tbx::kTagMileageRate, mileageRate},
                                 {tbx::kTagCurrency, currency}});
    });
}

std::int32_t TBXSetDefaultUserInfo(const char* userText1, const char* userText2, const char* userText3,
                                   const char* mileageRate, const char* currency, std::int32_t userInfoWord) {
    return Framed(0, 0, [&](CDbDatabase& database) -> std::int32_t {
        CDbTagDataList* defaults = database.GetUserPreferences();
        const std::pair<WORD, const char*> values[] = {{tbx::kTagUserText1, userText1},
                                                       {tbx::kTagUserText2, userText2},
                                                       {tbx::kTagUserText3, userText3},
                                                       {tbx::kTagMileageRate, mileageRate},
                                                       {tbx::kTagCurrency, currency}};
        for (const auto& [tag, text] : values) {
            // An existing default tag is changed and saved in place; a missing one is created
            // through SetDefaultUserInfo.
            if (CDbTagData* item = defaults->Find("", tag)) {
                item->SetText(text ? text : "");
                item->Update();
            } else {
                database.SetDefaultUserInfo(tag, text ? text : "");
            }
        }
        auto* prefs = static_cast<CDbFilePrefs*>(database.GetFilePrefs());
        if (!prefs) ThrowUserException();
        // The default currency changes only when the name matches a currency in the list. An
        // unknown name leaves it as it was, though the currency tag above still stores the text.
        if (CDbCurr* found = database.GetCurrencyList()->FindByName(currency ? currency : ""))
            prefs->SetDefaultCurrency(found);
        // The signed argument is stored bit for bit as an unsigned value, so -1 becomes
        // 0xFFFFFFFF.
        prefs->SetUserInfoWord(static_cast<std::uint32_t>(userInfoWord));
        // Saves the preference changes made in this call.
        prefs->Update();
        return 1;
    });
}

std::int32_t TBXGetDefaultUserInfo(char* userText1, char* userText2, char* userText3, char* mileageRate,
                                   char* currency) {
    return Framed(0, 0, [&](CDbDatabase& database) {
        CDbTagDataList* defaults = database.GetUserPreferences();
        // Each default is copied from the file's user preferences; a tag that is not there gives
        // an empty text.
        tbx::CopyTag(defaults, tbx::kTagUserText1, userText1);
        tbx::CopyTag(defaults, tbx::kTagUserText2, userText2);
        tbx::CopyTag(defaults, tbx::kTagUserText3, userText3);
        tbx::CopyTag(defaults, tbx::kTagMileageRate, mileageRate);
        tbx::CopyTag(defaults, tbx::kTagCurrency, currency);
        return 1;
    });
}

}  // extern "C"
