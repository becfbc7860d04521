// The page's service worker: served over http(s), it keeps the page's own files, so that
// the page opens without a network once it has been opened. It asks for nothing else.
const kCache = "songtools-1";
const kFiles = ["./", "index.html", "style.css", "songtools.js", "manifest.webmanifest", "icon.svg"];

self.addEventListener("install", (e) => {
  e.waitUntil(caches.open(kCache).then((c) => c.addAll(kFiles)).then(() => self.skipWaiting()));
});

// A new page drops the files of the page before it.
self.addEventListener("activate", (e) => {
  e.waitUntil(
    caches
      .keys()
      .then((keys) => Promise.all(keys.filter((k) => k !== kCache).map((k) => caches.delete(k))))
      .then(() => self.clients.claim()),
  );
});

// The page's own files from the network while there is one, so that a new build is taken
// at once, and from the cache where there is none.
self.addEventListener("fetch", (e) => {
  const url = new URL(e.request.url);
  if (e.request.method !== "GET" || url.origin !== self.location.origin) return;
  e.respondWith(
    fetch(e.request)
      .then((response) => {
        if (response.ok) {
          const copy = response.clone();
          caches.open(kCache).then((c) => c.put(e.request, copy));
        }
        return response;
      })
      .catch(() => caches.match(e.request, { ignoreSearch: true })),
  );
});
