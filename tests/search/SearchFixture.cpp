/*
 * Builds the data that search tests run on. A test writes a repository into a temp folder, starts
 * Servers and passes both to indexProject, which builds the project's services on those servers,
 * prepares the collection and fills it. The returned project shares ownership of the store and the
 * indexer, so both outlive the local services object.
 */
#include "SearchFixture.h"

#include "projects/ProjectServices.h"
#include "support/Programs.h"

namespace searchtest {

namespace fs = std::filesystem;

using vqtest::git;

// The topics share few words, so a query about one has a clear target. The session code calls the
// token store in another file, which gives related code across files.
void writeAppRepository(const vqtest::TempDir& dir) {
    dir.write("src/auth/session.ts", R"(import { TokenStore } from "../storage/tokenStore";

export class SessionManager {
  private store: TokenStore;

  constructor(store: TokenStore) {
    this.store = store;
  }

  refreshSession(userId: string): string {
    const token = this.store.loadToken(userId);
    return renewToken(token);
  }

  logout(userId: string): void {
    this.store.removeToken(userId);
  }
}

export function renewToken(token: string): string {
  return token + "-renewed";
}
)");
    dir.write("src/storage/tokenStore.ts", R"(export class TokenStore {
  private tokens = new Map<string, string>();

  loadToken(userId: string): string {
    return this.tokens.get(userId) ?? "";
  }

  saveToken(userId: string, token: string): void {
    this.tokens.set(userId, token);
  }

  removeToken(userId: string): void {
    this.tokens.delete(userId);
  }
}
)");
    dir.write("src/payments/invoice.ts", R"(export interface LineItem {
  price: number;
  quantity: number;
}

export function computeInvoiceTotal(items: LineItem[], taxRate: number): number {
  const subtotal = items.reduce((sum, item) => sum + item.price * item.quantity, 0);
  return subtotal + subtotal * taxRate;
}
)");
    dir.write("tools/resize_image.py", R"(from PIL import Image


def resize_image(path, width, height):
    """Resize an image file to a thumbnail of the given width and height."""
    image = Image.open(path)
    thumbnail = image.resize((width, height))
    thumbnail.save(path)
    return thumbnail
)");
    dir.write("README.md", "# App\n\nSessions, tokens, invoices and image thumbnails.\n");
    // The branch is named here so that it does not depend on the machine's git settings;
    // indexProject asks for "main".
    git(dir.path(), {"init", "-q", "-b", "main"});
    git(dir.path(), {"add", "."});
    git(dir.path(), {"commit", "-q", "-m", "fixture"});
}

void writeFeedRepository(const vqtest::TempDir& dir) {
    dir.write("feed/cache.py", R"(class FeedCache:
    """Keeps downloaded feed entries in memory with an expiry time."""

    def __init__(self):
        self.entries = {}

    def store_entries(self, url, entries):
        self.entries[url] = entries

    def cached_entries(self, url):
        return self.entries.get(url, [])
)");
    git(dir.path(), {"init", "-q", "-b", "main"});
    git(dir.path(), {"add", "."});
    git(dir.path(), {"commit", "-q", "-m", "fixture"});
}

// The base class is built before this member, so manager is already there to be dereferenced.
Servers::Servers() : embedding(vq::makeProjectEmbeddingClient(*manager)) {}

IndexedProject indexProject(Servers& servers, const fs::path& folder) {
    IndexedProject p;
    // Resolves links and fails if the folder does not exist, so it must be written first. The
    // project's name is the last part of the resolved path.
    p.path = fs::canonical(folder);
    p.project = vq::Project::create(p.path.filename().string(), p.path.string(), 0);
    vq::ProjectServicesRequest request;
    request.project = p.project;
    request.branchPart = "main";
    request.qdrantHost = servers.dbURL();
    request.embedding = servers.embedding;
    request.withLanguageServers = false;
    const vq::ProjectServices services = vq::buildProjectServices(request, *servers.manager);
    p.store = services.store;
    p.indexer = services.indexer;
    // The collection has to exist, with the project's vector size, before indexing stores points
    // in it.
    p.store->ensureCollection(p.project.embeddingDimension);
    p.indexer->indexProject(p.path);
    // Ends the watching of the folder, so later edits by a test do not change what was indexed.
    p.indexer->stopWatching();
    return p;
}

}  // namespace searchtest
