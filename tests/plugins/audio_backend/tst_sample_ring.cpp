// The ring between an entry's decoding thread and the output's thread: what
// goes in comes out in order, whole, across the wrap, and while both ends
// run at once at their own uneven paces.
#include <QTest>

#include <atomic>
#include <random>
#include <thread>
#include <vector>

#include "sample_ring.h"

using mossgate::audio_backend::SampleRing;

class TestSampleRing : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void keepsOrderAcrossTheWrap_data()
    {
        QTest::addColumn<int>("capacity");
        QTest::addColumn<int>("writeSize");
        QTest::addColumn<int>("readSize");
        QTest::newRow("writes and reads of one size") << 8 << 3 << 3;
        QTest::newRow("writes larger than reads") << 10 << 7 << 2;
        QTest::newRow("reads larger than writes") << 10 << 2 << 7;
        QTest::newRow("writes larger than the ring") << 5 << 12 << 4;
        QTest::newRow("one sample at a time") << 3 << 1 << 1;
    }

    // Alternating writes and reads, each as large as it may be: a write
    // takes only what fits, a read gives only what is there, and the values
    // come out as they went in.
    void keepsOrderAcrossTheWrap()
    {
        QFETCH(int, capacity);
        QFETCH(int, writeSize);
        QFETCH(int, readSize);
        SampleRing ring(static_cast<std::size_t>(capacity));
        float nextIn = 0;
        float nextOut = 0;
        std::vector<float> in(static_cast<std::size_t>(writeSize));
        std::vector<float> out(static_cast<std::size_t>(readSize));
        for (int round = 0; round < 100; ++round) {
            for (std::size_t i = 0; i < in.size(); ++i)
                in[i] = nextIn + float(i);
            const std::size_t space = ring.space();
            const std::size_t written = ring.write(in.data(), in.size());
            QCOMPARE(written, std::min(space, in.size()));
            nextIn += float(written);
            QCOMPARE(ring.size(), std::size_t(nextIn - nextOut));

            const std::size_t read = ring.read(out.data(), out.size());
            QCOMPARE(read, std::min(std::size_t(nextIn - nextOut), out.size()));
            for (std::size_t i = 0; i < read; ++i)
                QCOMPARE(out[i], nextOut + float(i));
            nextOut += float(read);
        }
        QVERIFY(nextOut > float(capacity) * 10);
    }

    void resetEmptiesIt()
    {
        SampleRing ring(4);
        const float samples[] = {1, 2, 3};
        QCOMPARE(ring.write(samples, 3), std::size_t(3));
        ring.reset();
        QCOMPARE(ring.size(), std::size_t(0));
        QCOMPARE(ring.space(), std::size_t(4));
        float out[4] = {};
        QCOMPARE(ring.read(out, 4), std::size_t(0));
        QCOMPARE(ring.write(samples + 1, 2), std::size_t(2));
        QCOMPARE(ring.read(out, 4), std::size_t(2));
        QCOMPARE(out[0], 2.0F);
        QCOMPARE(out[1], 3.0F);
    }

    // A producer and a consumer on threads of their own, in chunks of
    // random sizes: every sample arrives once, in order. Counts run past
    // 2^24 in integers, so the check sees a sample lost or doubled anywhere.
    void producerAndConsumerAtOnce()
    {
        constexpr std::uint32_t total = 3'000'000;
        SampleRing ring(1021); // not a power of two: the wrap falls anywhere
        std::atomic<bool> failed{false};
        std::thread producer([&] {
            std::minstd_rand random(7);
            std::vector<float> chunk(700);
            std::uint32_t next = 0;
            while (next < total && !failed) {
                const std::size_t size = std::min<std::size_t>(1 + random() % chunk.size(), total - next);
                for (std::size_t i = 0; i < size; ++i)
                    chunk[i] = float((next + std::uint32_t(i)) % 4096);
                std::size_t done = 0;
                while (done < size && !failed)
                    done += ring.write(chunk.data() + done, size - done);
                next += std::uint32_t(size);
            }
        });
        std::minstd_rand random(11);
        std::vector<float> chunk(500);
        std::uint32_t expected = 0;
        while (expected < total && !failed) {
            const std::size_t read = ring.read(chunk.data(), 1 + random() % chunk.size());
            for (std::size_t i = 0; i < read; ++i) {
                if (chunk[i] != float((expected + std::uint32_t(i)) % 4096))
                    failed = true;
            }
            expected += std::uint32_t(read);
        }
        producer.join();
        QVERIFY2(!failed, qPrintable(QStringLiteral("out of order near sample %1").arg(expected)));
        QCOMPARE(expected, total);
        QCOMPARE(ring.size(), std::size_t(0));
    }
};

QTEST_GUILESS_MAIN(TestSampleRing)
#include "tst_sample_ring.moc"
