/*
 * Checks isSoftwareRasterizer against GL renderer strings in a data-driven table. The table holds
 * software renderers that must be recognised and hardware or virtual GPU names that must not be.
 */
#include <QTest>

#include "graphics_backend.h"

using mossgate::engine::isSoftwareRasterizer;

class TestGraphicsBackend : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void softwareRasterizers_data()
    {
        QTest::addColumn<QByteArray>("renderer");
        QTest::addColumn<bool>("software");
        // Renderer strings carry extra detail after the name, here an LLVM version, so recognition
        // cannot rely on an exact match.
        QTest::newRow("llvmpipe") << QByteArray("llvmpipe (LLVM 15.0.6, 256 bits)") << true;
        QTest::newRow("softpipe") << QByteArray("softpipe") << true;
        QTest::newRow("swrast") << QByteArray("Mesa DRI swrast") << true;
        QTest::newRow("classic software rasterizer") << QByteArray("Software Rasterizer") << true;
        QTest::newRow("windows gdi") << QByteArray("GDI Generic") << true;
        QTest::newRow("intel") << QByteArray("Mesa Intel(R) UHD Graphics 620 (KBL GT2)") << false;
        // This hardware string also mentions LLVM, so a match on that word alone would wrongly
        // report software.
        QTest::newRow("amd") << QByteArray("AMD Radeon RX 6600 (navi23, LLVM 15.0.6, DRM 3.49)") << false;
        QTest::newRow("nvidia") << QByteArray("NVIDIA GeForce GTX 1060/PCIe/SSE2") << false;
        // A virtualised GPU is expected to count as hardware.
        QTest::newRow("virgl") << QByteArray("virgl (Virtio-GPU)") << false;
    }
    void softwareRasterizers()
    {
        QFETCH(QByteArray, renderer);
        QFETCH(bool, software);
        QCOMPARE(isSoftwareRasterizer(renderer), software);
    }
};

QTEST_GUILESS_MAIN(TestGraphicsBackend)
#include "tst_graphics_backend.moc"
