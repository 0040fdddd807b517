// ZrMainThread: whether the calling thread is the library's main thread,
// the one that started it and owns its window. Modules that must act only
// there ask this here; the platform binding answers it (Windows: the
// window's thread; host: the thread given to the loader as its main one).
#ifndef ZR_MAIN_THREAD_H
#define ZR_MAIN_THREAD_H

namespace Zorvik {

int IsMainThread();

} // namespace Zorvik

#endif
