// The engine's font reload, through its C interface, on the real engine
// library with a small application library (tests/host/linux).
#include <QFont>
#include <QGuiApplication>
#include <QQuickWindow>
#include <QSignalSpy>
#include <QTest>

#include "mossgate/engine.h"

class TestEngineFonts : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // The host calls the reload when the system's fonts change. It must reach
    // the views (each Qt Quick window lays its text out again when told that
    // the font database changed) and keep the font the application chose.
    void reloadReachesTheViewsAndKeepsTheApplicationFont()
    {
        mg_engine_project project{};
        project.struct_size = sizeof(project);
        project.assets_path = ".";
        project.icu_data_path = "icudtl.dat";
        project.application_library_path = MOSSGATE_TEST_RECORDING_APP;
        mg_engine *engine = mg_engine_create(&project);
        QVERIFY(engine);
        mg_view_controller *controller = mg_view_controller_create(320, 200, engine);
        QVERIFY(mg_view_controller_get_view(controller));

        QFont chosen(QStringLiteral("DejaVu Sans"), 13);
        chosen.setWeight(QFont::Medium);
        QGuiApplication::setFont(chosen);
        QSignalSpy databaseChanged(qGuiApp, &QGuiApplication::fontDatabaseChanged);

        mg_engine_reload_system_fonts(engine);

        QCOMPARE(databaseChanged.count(), 1);
        QCOMPARE(QGuiApplication::font(), chosen);
        mg_view_controller_destroy(controller);
        // After the engine has gone there is nothing to reload.
        mg_engine_reload_system_fonts(nullptr);
        QCOMPARE(databaseChanged.count(), 1);
    }
};

QTEST_MAIN(TestEngineFonts)
#include "tst_engine_fonts.moc"
