import { defineConfig } from "vitest/config";

// The page is served by the launcher from memory under its own origin; the build output is
// embedded into the executable, so everything lands in one script bundle and one style sheet.
export default defineConfig({
  // React's automatic JSX runtime through esbuild, so no React plugin is needed.
  esbuild: { jsx: "automatic" },
  build: {
    target: "es2022",
    assetsDir: "assets",
    assetsInlineLimit: 0,
    cssCodeSplit: false,
    // The launcher loads the bundle itself; a preload helper would only add inline code.
    modulePreload: false,
    sourcemap: false,
    // The animation library loads some features on demand; the page has room for one script only.
    rollupOptions: {
      output: { inlineDynamicImports: true },
      // The libraries mark their modules "use client" for server rendering, which this page has none of.
      onwarn(warning, warn) {
        if (warning.code !== "MODULE_LEVEL_DIRECTIVE") warn(warning);
      },
    },
    chunkSizeWarningLimit: 1024,
  },
  test: {
    // Component tests choose jsdom in their own first line.
    environment: "node",
    include: ["src/**/*.test.{ts,tsx}"],
    // Generous for a loaded machine; no test measures speed.
    testTimeout: 30_000,
  },
});
