// The page's service worker: served over http(s), it keeps the page's own files, so that
// the page opens without a network once it has been opened. It asks for nothing else.
const kCache = "songtools-1";
const kFiles = ["./", "index.html", "style.css", "songtools.js", "manifest.webmanifest", "icon.svg"];

self.addEventListener("install", (e) => {
  e.waitUntil(
    caches
      .open(kCache)
      .then((c) => c.addAll(kFiles.map((f) => new Request(f, { cache: "reload" }))))
      .then(() => self.skipWaiting()),
  );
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

// The page's own files, and only they, from the network while there is one, past the
// browser's HTTP cache so that a new build comes whole, and from the cache where there is
// no network. Any other request is the browser's own business.
const kOwn = new Set(kFiles.map((f) => new URL(f, self.registration.scope).href));
self.addEventListener("fetch", (e) => {
  const url = new URL(e.request.url);
  url.search = "";
  url.hash = "";
  if (e.request.method !== "GET" || !kOwn.has(url.href)) return;
  e.respondWith(
    fetch(url.href, { cache: "reload", credentials: "same-origin" })
      .then((response) => {
        if (response.ok) {
          const copy = response.clone();
          caches.open(kCache).then((c) => c.put(url.href, copy));
        }
        return response;
      })
      .catch(() => caches.match(url.href)),
  );
});
