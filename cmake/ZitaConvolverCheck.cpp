// Run when the project is configured: the room relies on this of zita-convolver, through its
// public interface only. A level whose partition is its quantum is computed in the calling
// thread, with no thread of zita's own, and its output for a quantum is the input convolved with
// the taps with no delay of its own; taps longer than a partition are spread over partitions.
#include <zita-convolver.h>

#include <cmath>
#include <cstdio>
#include <dirent.h>

static int threads()
{
    int n = 0;
    if (DIR* d = opendir ("/proc/self/task"))
    {
        while (const dirent* e = readdir (d))
            n += e->d_name[0] != '.';
        closedir (d);
    }
    return n;
}

int main()
{
    if (zita_convolver_major_version() != ZITA_CONVOLVER_MAJOR_VERSION)
    {
        std::puts ("the library is not the version of its header");
        return 1;
    }

    const unsigned q = 256, length = 3 * q;
    float taps[2][length] = {};
    taps[0][5] = 1.0f;
    taps[0][q + 7] = 0.5f;
    taps[1][2 * q + 9] = 0.25f;

    const int before = threads();
    Convproc conv;
    if (conv.configure (1, 2, length, q, q, q, 0.0f) != 0)
        return 2;
    for (unsigned c = 0; c < 2; ++c)
        conv.impdata_create (0, c, 1, taps[c], 0, static_cast<int> (length));
    if (conv.start_process (0, SCHED_OTHER) != 0)
        return 3;
    if (threads() != before)
    {
        std::puts ("a one-level convolver started threads");
        return 4;
    }

    // An impulse at sample 3 of the first quantum.
    float out[2][4 * q] = {};
    for (unsigned b = 0; b < 4; ++b)
    {
        for (unsigned i = 0; i < q; ++i)
            conv.inpdata (0)[i] = (b == 0 && i == 3) ? 1.0f : 0.0f;
        conv.process();
        for (unsigned c = 0; c < 2; ++c)
            for (unsigned i = 0; i < q; ++i)
                out[c][b * q + i] = conv.outdata (c)[i];
    }
    for (unsigned c = 0; c < 2; ++c)
        for (unsigned t = 0; t < 4 * q; ++t)
        {
            const float want = t >= 3 && t - 3 < length ? taps[c][t - 3] : 0.0f;
            if (std::abs (out[c][t] - want) > 1e-5f)
            {
                std::printf ("output %u at %u is %g, not %g\n", c, t, out[c][t], want);
                return 5;
            }
        }
    conv.stop_process();
    conv.cleanup();
    std::puts ("ok");
    return 0;
}
