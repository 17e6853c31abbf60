// The video renderer's window and the thread that owns it. The thread does nothing but take the
// window's messages, so painting, input and messages sent from other threads are served however
// the graph streams or stops: a Stop that waits for streaming to end, on whichever thread, never
// waits for this one.
//
// The window belongs to this thread; other threads read and change it through the window
// functions, which the window system serialises. When a window of another thread that owned it
// is destroyed and takes it along, the thread makes a new one (hidden, top-level) and tells the
// client. Every method may be called from any thread.
#pragma once

#include <host/user.h>

#include <atomic>

class VideoWindowThread {
  public:
    // What the window asks of the renderer, on the window's thread. Implementations take only
    // locks that nobody holds while waiting for this thread.
    class Client {
      public:
        // Draws the whole client area into dc.
        virtual void paintWindow(HDC dc, const RECT& client) = 0;
        virtual void windowResized(int width, int height) = 0;
        // The user asked the window to close (it is not destroyed).
        virtual void windowClosedByUser() = 0;
        // A new window stands in for one destroyed with its owner.
        virtual void windowReplaced(HWND window) = 0;
        // Where mouse and key messages go instead; null keeps them.
        virtual HWND messageDrain() = 0;
        virtual bool cursorHidden() = 0;

      protected:
        ~Client() = default;
    };

    explicit VideoWindowThread(Client* client);
    // Ends the thread, which destroys the window.
    ~VideoWindowThread();
    VideoWindowThread(const VideoWindowThread&) = delete;
    VideoWindowThread& operator=(const VideoWindowThread&) = delete;

    // Starts the thread and waits until its window exists; false when either cannot be made.
    bool start(LPCSTR caption);
    // Null before start and while a destroyed window is being replaced.
    HWND window() const { return window_.load(); }
    DWORD threadId() const { return threadId_; }

  private:
    static DWORD WINAPI threadMain(LPVOID self);
    static LRESULT CALLBACK windowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
    HWND makeWindow(LPCSTR caption);
    void run();

    Client* client_;
    HANDLE thread_ = nullptr;
    DWORD threadId_ = 0;
    HANDLE ready_ = nullptr;
    const char* startCaption_ = "";
    std::atomic<HWND> window_{nullptr};
    std::atomic<bool> ending_{false};
};
