/*
 * Loading, migrating and saving of the reader's settings, checked through SettingsRepository and
 * SettingsController. A case seeds the preference store, the secure store or both, runs a load or
 * some setters to their end with await, then compares the value in memory with what the stores
 * hold. The JSON record and the older view flag sit in the preferences, the API key in the secure
 * store. Both stores outlive a single case, so init() empties what the cases use before the next
 * one starts.
 */
#include <QFile>
#include <QSignalSpy>
#include <QTest>

#include "support/TestSupport.h"

#include "platform/PreferenceStore.h"
#include "platform/SecureStore.h"
#include "reader/features/settings/SettingsController.h"

using namespace veskly;
using veskly::test::await;
using Json = nlohmann::ordered_json;

namespace {

PreferenceStore& prefs()
{
    return PreferenceStore::instance();
}

// Asks the secure store itself rather than a controller, so a key held in memory but not stored
// would show. No entry gives nullopt, which differs from an entry with empty text.
std::optional<QString> storedKey()
{
    return await(SecureStore::read(SettingsRepository::apiKeyEntry));
}

// With nothing stored the text "null" is parsed, giving a JSON null instead of the exception that
// empty text would cause. A field missing from the record turns into null under [] on this
// temporary, and get<T>() then throws, so an absent field is not mistaken for false or 0.
Json storedJson()
{
    return Json::parse(prefs().getString(SettingsRepository::settingsKey).value_or("null").toStdString());
}

} // namespace

class SettingsTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // Qt Test calls this before each test function and again before each data row, so rows cannot
    // see one another's stored values.
    void init()
    {
        QVERIFY(await(prefs().clear()));
        // The key is not part of the preferences, so clearing those leaves it behind; a later case
        // would then find a key it did not store.
        await(SecureStore::remove(SettingsRepository::apiKeyEntry));
    }

    // A row gives the two stored forms, the settings expected from them, and whether the load
    // itself should add a key to the preferences.
    void loadingReadsStoredForms_data()
    {
        QTest::addColumn<QString>("json"); // null: nothing stored
        QTest::addColumn<QVariant>("grid"); // invalid: no "is_grid_view"
        QTest::addColumn<bool>("isGridView");
        QTest::addColumn<QString>("model");
        QTest::addColumn<QString>("theme");
        QTest::addColumn<QString>("mode");
        QTest::addColumn<bool>("written");
        const QString dflt = AppSettings::defaultAiModel;
        QTest::newRow("nothing stored") << QString() << QVariant() << true << dflt << "system"
                                        << "explain" << false;
        // With no JSON record the flag decides the view. The load then saves a record beside the
        // flag, so the preferences go from one key to two and "written" is true.
        QTest::newRow("only the old view flag") << QString() << QVariant(false) << false << dflt << "system"
                                                << "explain" << true;
        QTest::newRow("empty object") << "{}" << QVariant() << true << dflt << "system"
                                      << "explain" << false;
        // This one model name is replaced by the default when loaded, while "qwen-max" in the next
        // row is kept as it is.
        QTest::newRow("old model name") << R"({"aiModel":"deepseek-chat"})" << QVariant() << true << dflt << "system"
                                        << "explain" << false;
        QTest::newRow("other model kept") << R"({"aiModel":"qwen-max","themeMode":"dark","aiQueryMode":"explore"})"
                                          << QVariant() << true << "qwen-max"
                                          << "dark"
                                          << "explore" << false;
        // An unknown code falls back for its own field. Codes are matched with their case, so
        // "EXPLORE" is not taken for "explore".
        QTest::newRow("unknown codes") << R"({"themeMode":"sepia","aiQueryMode":"EXPLORE"})" << QVariant() << true
                                       << dflt << "system"
                                       << "explain" << false;
        // A value of the wrong type costs the whole record: the model is well formed here, yet the
        // default model is expected too.
        QTest::newRow("wrong kind gives all defaults")
            << R"({"isGridView":"no","aiModel":"qwen-max"})" << QVariant() << true << dflt << "system"
            << "explain" << false;
        // The flag is stored as false, but the view comes out true: the old flag counts when no
        // record is stored, not when the record cannot be parsed.
        QTest::newRow("not json") << "{oops" << QVariant(false) << true << dflt << "system"
                                  << "explain" << false;
    }
    void loadingReadsStoredForms()
    {
        QFETCH(QString, json);
        QFETCH(QVariant, grid);
        QFETCH(bool, isGridView);
        QFETCH(QString, model);
        QFETCH(QString, theme);
        QFETCH(QString, mode);
        QFETCH(bool, written);
        // A null string leaves the key absent, which is a different case from storing "{}".
        if (!json.isNull())
            QVERIFY(await(prefs().setString(SettingsRepository::settingsKey, json)));
        if (grid.isValid())
            QVERIFY(await(prefs().setBool(SettingsRepository::gridViewKey, grid.toBool())));
        // Taken after the seeding, so a difference later on comes from the load alone. These are
        // key names, not values.
        const QStringList before = prefs().keys();

        SettingsRepository repo;
        const AppSettings s = await(repo.loadSettings());
        QCOMPARE(s.isGridView, isGridView);
        QCOMPARE(s.aiModel, model);
        QCOMPARE(s.themeMode.code(), theme);
        QCOMPARE(s.aiQueryMode.code(), mode);
        QCOMPARE(s.aiBaseUrl, AppSettings::defaultAiBaseUrl);
        QCOMPARE(prefs().keys() != before, written);
        if (written) {
            QCOMPARE(storedJson()["isGridView"].get<bool>(), false);
            QCOMPARE(prefs().getBool(SettingsRepository::gridViewKey), std::optional<bool>(false));
        }
    }

    // The settings carry a key here, yet it must be missing from the names. An ordered_json
    // iterates in the order of insertion, so comparing the lists fixes the order of the fields as
    // well as their names.
    void jsonHasFixedKeysAndNoKey()
    {
        AppSettings s = AppSettings::defaults().copyWith({ .aiApiKey = QStringLiteral("sk-x") });
        QStringList keys;
        const Json j = s.toJson();
        for (auto it = j.begin(); it != j.end(); ++it)
            keys << QString::fromStdString(it.key());
        QCOMPARE(keys,
            QStringList({ "scrollReadingMode", "keepScreenAwake", "themeMode", "isGridView", "dailyGoalMinutes",
                "aiBaseUrl", "aiModel", "aiQueryMode" }));
    }

    // A key found in the clear is moved into the secure store and dropped from the JSON.
    void clearTextKeyIsMoved_data()
    {
        // The clear-text key fills the secure store when that is empty. When the store already has
        // a key, that one wins and the clear-text one is dropped.
        QTest::addColumn<QString>("inStore");
        QTest::addColumn<QString>("expected");
        QTest::newRow("store empty") << QString() << "sk-clear";
        QTest::newRow("store has one") << "sk-store"
                                       << "sk-store";
    }
    void clearTextKeyIsMoved()
    {
        QFETCH(QString, inStore);
        QFETCH(QString, expected);
        if (!inStore.isEmpty())
            await(SecureStore::write(SettingsRepository::apiKeyEntry, inStore));
        QVERIFY(await(
            prefs().setString(SettingsRepository::settingsKey, R"({"dailyGoalMinutes":25,"aiApiKey":"sk-clear"})")));
        SettingsRepository repo;
        const AppSettings s = await(repo.loadSettings());
        QCOMPARE(s.aiApiKey, expected);
        QCOMPARE(s.dailyGoalMinutes, 25);
        QCOMPARE(storedKey(), std::optional<QString>(expected));
        // Both test keys start with "sk-", so neither the old key nor the one from the store may
        // turn up in the record.
        QVERIFY(!prefs().getString(SettingsRepository::settingsKey)->contains(QLatin1String("sk-")));
        // Taking the key out rewrites the record, and its other fields must survive that.
        QCOMPARE(storedJson()["dailyGoalMinutes"].get<int>(), 25);
    }

    // A setter issued before the stored settings are known must not write the defaults over them.
    void settersWaitForTheInitialLoad()
    {
        QVERIFY(await(prefs().setString(
            SettingsRepository::settingsKey, R"({"themeMode":"dark","dailyGoalMinutes":45,"aiModel":"qwen-max"})")));
        await(SecureStore::write(SettingsRepository::apiKeyEntry, "sk-kept"));
        SettingsRepository repo;
        SettingsController controller(repo);
        QSignalSpy changes(&controller, &SettingsController::changed);
        // The setter has been started but nothing has been awaited yet, so the controller must
        // still report that it is not loaded. Awaiting the setter has to bring in the stored
        // record first and then apply the change on top of it.
        auto setter = controller.setIsGridView(false);
        QVERIFY(!controller.isLoaded());
        await(std::move(setter));

        QCOMPARE(controller.value().themeMode, ThemeModePreference::dark);
        QCOMPARE(controller.value().dailyGoalMinutes, 45);
        QCOMPARE(controller.value().aiApiKey, QStringLiteral("sk-kept"));
        QCOMPARE(controller.value().isGridView, false);
        const Json j = storedJson();
        QCOMPARE(j["themeMode"].get<std::string>(), std::string("dark"));
        QCOMPARE(j["dailyGoalMinutes"].get<int>(), 45);
        QCOMPARE(j["aiModel"].get<std::string>(), std::string("qwen-max"));
        QCOMPARE(j["isGridView"].get<bool>(), false);
        // A changed view goes to the older flag as well as to the JSON, which keeps the two in
        // step.
        QCOMPARE(prefs().getBool(SettingsRepository::gridViewKey), std::optional<bool>(false));
        QCOMPARE(storedKey(), std::optional<QString>("sk-kept"));
        QVERIFY(changes.size() >= 2); // the loaded value, then the change
    }

    void theKeyLivesOnlyInTheSecureStore()
    {
        SettingsRepository repo;
        SettingsController controller(repo);
        await(controller.setAiConfig("sk-secret-123", "https://example.invalid/v1", "m1"));
        QCOMPARE(storedKey(), std::optional<QString>("sk-secret-123"));
        // An unrelated change saves the record again. That must neither carry the key into the
        // preferences nor lose it from the secure store, which the checks below look at from both
        // sides.
        await(controller.setThemeMode(ThemeModePreference::light));
        // Without the flush the file could still lack the latest writes, and the search for the
        // key would prove nothing.
        QVERIFY(prefs().flush());
        QFile file(prefs().filePath());
        QVERIFY(file.open(QIODevice::ReadOnly));
        QVERIFY(!file.readAll().contains("sk-secret-123"));
        QCOMPARE(storedJson()["aiBaseUrl"].get<std::string>(), std::string("https://example.invalid/v1"));
        QCOMPARE(storedKey(), std::optional<QString>("sk-secret-123"));

        // A whole record passed in never puts the key into the preference either.
        await(controller.updateSettings(controller.value().copyWith({ .aiApiKey = QStringLiteral("sk-other") })));
        QVERIFY(!prefs().getString(SettingsRepository::settingsKey)->contains(QLatin1String("sk-")));
        QCOMPARE(storedKey(), std::optional<QString>("sk-other"));

        // An empty key removes the entry instead of storing empty text, hence nullopt below.
        await(controller.setAiConfig("", "https://example.invalid/v1", "m1"));
        QCOMPARE(storedKey(), std::nullopt);
    }

    void lastSetterWins()
    {
        SettingsRepository repo;
        SettingsController controller(repo);
        // All three are started before the first is awaited. Each has to build on the result of
        // the one before: 20 replaces 10, and the scroll setter must not save a record that still
        // holds an older goal.
        auto a = controller.setDailyGoalMinutes(10);
        auto b = controller.setDailyGoalMinutes(20);
        auto c = controller.setScrollReadingMode(true);
        await(std::move(a));
        await(std::move(b));
        await(std::move(c));
        QCOMPARE(controller.value().dailyGoalMinutes, 20);
        QCOMPARE(storedJson()["dailyGoalMinutes"].get<int>(), 20);
        QCOMPARE(storedJson()["scrollReadingMode"].get<bool>(), true);

        // A fresh load sees what was stored.
        SettingsRepository again;
        QCOMPARE(await(again.loadSettings()).dailyGoalMinutes, 20);
    }

    void providerCanBeReplaced()
    {
        SettingsRepository repo;
        SettingsController mine(repo);
        overrideSettingsControllerProvider(&mine);
        QCOMPARE(&settingsControllerProvider(), &mine);
        // The override points at a controller on this function's stack, so it has to be taken back
        // before the function returns.
        overrideSettingsControllerProvider(nullptr);
        QVERIFY(&settingsControllerProvider() != &mine);
        // Without an override, repeated calls give the same object rather than a new one per call.
        QCOMPARE(&settingsControllerProvider(), &settingsControllerProvider());
    }
};

QTEST_GUILESS_MAIN(SettingsTest)
#include "SettingsTest.moc"
