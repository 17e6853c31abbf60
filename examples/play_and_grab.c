/* A program using the installed library: opens a movie, plays it to its end and saves its middle
 * frame as a BMP file.
 *
 *   play_and_grab MOVIE.avi OUT.bmp
 */
#include <krkrn10n.h>
#include <krvid10n.h>
#include <stdio.h>
#include <time.h>

static volatile int stopped = 0;

/* Notifications come on the player thread. */
static int onEvent(MovieHandle* handle, int32_t code, uintptr_t userData) {
    (void)handle;
    (void)userData;
    if (code == MMN_STOP) __atomic_store_n(&stopped, 1, __ATOMIC_RELEASE);
    return 1;
}

static void pause10ms(void) {
    struct timespec step = {0, 10 * 1000 * 1000};
    nanosleep(&step, NULL);
}

int main(int argc, char** argv) {
    if (argc != 3) {
        fprintf(stderr, "usage: play_and_grab MOVIE.avi OUT.bmp\n");
        return 2;
    }
    MovieHandle movie;
    K_MMInit(&movie);
    K_MMSetEventCallback(onEvent, 0);
    int result = K_MMLoad(argv[1], &movie, 1); /* edit mode */
    if (result != RC_OK) {
        fprintf(stderr, "cannot open %s: K_MMLoad gave %d\n", argv[1], result);
        return 1;
    }
    printf("opened %s: %d x %d, %d frames at %d fps\n", argv[1], movie.width, movie.height,
           movie.length, movie.framesPerSecond);

    result = K_MMPlay(&movie, NULL);
    if (result != RC_OK) {
        fprintf(stderr, "cannot play %s: K_MMPlay gave %d\n", argv[1], result);
        K_MMFree(&movie);
        return 1;
    }
    /* Playing ends with MMN_STOP; a minute is far more than a short movie needs. */
    for (int waited = 0; !__atomic_load_n(&stopped, __ATOMIC_ACQUIRE) && waited < 6000; ++waited)
        pause10ms();
    if (!__atomic_load_n(&stopped, __ATOMIC_ACQUIRE)) {
        fprintf(stderr, "%s did not finish playing\n", argv[1]);
        K_MMFree(&movie);
        return 1;
    }
    printf("played to the end\n");

    KrBitmap frame;
    KrBitmapInit(&frame, 0, 0, 0);
    int middle = movie.length / 2;
    result = K_MMGetBitmap(&movie, &frame, middle);
    if (result == RC_OK) result = KrBitmapSaveBmp(&frame, argv[2]) == KR_OK ? RC_OK : RC_FAIL;
    if (result == RC_OK)
        printf("frame %d saved to %s (%d x %d)\n", middle, argv[2], frame.width, frame.height);
    else
        fprintf(stderr, "cannot save frame %d to %s\n", middle, argv[2]);
    KrBitmapFree(&frame);
    K_MMFree(&movie);
    return result == RC_OK ? 0 : 1;
}
