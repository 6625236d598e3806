package com.quillmor.demo;

import com.quillmor.demo.net.TicketClient;
import java.io.File;
import java.io.IOException;
import java.io.PrintWriter;
import java.io.StringWriter;
import java.lang.reflect.Field;
import java.lang.reflect.Method;
import java.nio.charset.StandardCharsets;
import java.nio.file.Files;
import java.nio.file.Path;
import java.nio.file.Paths;
import java.time.LocalDateTime;
import java.time.format.DateTimeFormatter;
import java.util.ArrayList;
import java.util.Collections;
import java.util.HashMap;
import java.util.List;
import java.util.Map;
import java.util.regex.Matcher;
import java.util.regex.Pattern;

/**
 * The demo game of the local services: checks what the launcher installed and handed over, asks
 * the broker for a ticket, writes its log and exits. The server host of the quick-play argument
 * picks the behaviour: "crash.demo.test" crashes the JVM after writing a crash report,
 * "wait.demo.test" keeps running until the file "demo-stop" appears in the game directory (a file
 * "demo-ticket" there asks for another ticket); any other host exits after the first ticket.
 *
 * At its start it logs its open descriptors, its QUILLMOR_ environment entries and a few lines
 * written to standard output and error in turn, so that tests can check its start from outside.
 *
 * Exit codes: 0 ticket granted; 2 environment or installation incomplete; 3 ticket refused or
 * the broker unreachable.
 */
public final class Game {
  private static final Pattern OBJECT =
      Pattern.compile("\"hash\"\\s*:\\s*\"([0-9a-f]{40})\"\\s*,\\s*\"size\"\\s*:\\s*([0-9]+)");
  private static PrintWriter log;

  private Game() {}

  public static void main(String[] args) throws Exception {
    // Listed before any file is opened: the JDK's first file channel opens a socket pair of its
    // own, which must not be taken for one the launcher left open.
    List<String> inherited = descriptors();
    Map<String, String> options = options(args);
    Path gameDir = Paths.get(options.getOrDefault("--gameDir", System.getProperty("user.dir")));
    Files.createDirectories(gameDir.resolve("logs"));
    log = new PrintWriter(Files.newBufferedWriter(gameDir.resolve("logs").resolve("latest.log"),
        StandardCharsets.UTF_8), true);
    line("Quillmor demo game starting");
    line("arguments: " + String.join(" ", args));
    line("game directory: " + gameDir);
    line("launcher version: " + System.getProperty("quillmor.launcher.version"));
    line("natives directory: " + System.getProperty("java.library.path"));
    line("java: " + System.getProperty("java.version") + " at " + System.getProperty("java.home"));

    for (String descriptor : inherited) {
      line(descriptor);
    }
    environment();
    streams();

    String port = System.getenv("QUILLMOR_LAUNCHER_PORT");
    String key = System.getenv("QUILLMOR_LAUNCHER_KEY");
    String release = System.getenv("QUILLMOR_RELEASE_ID");
    line("release: " + release);
    for (String leaked : new String[] {"JAVA_TOOL_OPTIONS", "_JAVA_OPTIONS", "JDK_JAVA_OPTIONS"}) {
      if (System.getenv(leaked) != null) {
        line("environment still holds " + leaked);
      }
    }
    if (port == null || key == null || release == null) {
      line("missing QUILLMOR_LAUNCHER_PORT, QUILLMOR_LAUNCHER_KEY or QUILLMOR_RELEASE_ID");
      System.exit(2);
    }
    if (!assetsPresent(options)) {
      System.exit(2);
    }

    String server = options.getOrDefault("--quickPlayMultiplayer", "");
    line("server: " + server);
    boolean granted = ticket(port, key);
    if (server.startsWith("crash.demo.test:")) {
      crash(gameDir);
    } else if (server.startsWith("wait.demo.test:")) {
      waitForStop(gameDir, port, key);
      System.exit(0);
    }
    line(granted ? "exiting normally" : "exiting: no ticket");
    System.exit(granted ? 0 : 3);
  }

  /** Every open descriptor with what it refers to, so a test can see what the game inherited. */
  private static List<String> descriptors() {
    List<String> found = new ArrayList<>();
    String[] names = new File("/proc/self/fd").list();
    if (names == null) {
      found.add("descriptors: unknown (no /proc)");
      return found;
    }
    List<Integer> numbers = new ArrayList<>();
    for (String name : names) {
      numbers.add(Integer.parseInt(name));
    }
    Collections.sort(numbers);
    for (int n : numbers) {
      found.add("descriptor " + n + " " + readLink(n));
    }
    return found;
  }

  private static String readLink(int n) {
    try {
      return Files.readSymbolicLink(Paths.get("/proc/self/fd/" + n)).toString();
    } catch (IOException e) {
      return "(gone)";
    }
  }

  /**
   * The QUILLMOR_ entries of the environment exactly as the process got them (a repeated name
   * shows twice), the key only by its length.
   */
  private static void environment() throws IOException {
    Path raw = Paths.get("/proc/self/environ");
    if (!Files.isReadable(raw)) {
      return;
    }
    for (String entry : new String(Files.readAllBytes(raw), StandardCharsets.UTF_8).split("\0")) {
      if (entry.startsWith("QUILLMOR_LAUNCHER_KEY=")) {
        line("environment QUILLMOR_LAUNCHER_KEY=(" + (entry.length() - 22) + " characters)");
      } else if (entry.startsWith("QUILLMOR_")) {
        line("environment " + entry);
      }
    }
  }

  /** Standard output and error in turn, to show whether one overwrites the other in the log. */
  private static void streams() {
    for (int i = 1; i <= 20; i++) {
      System.out.println("stream stdout " + i);
      System.out.flush();
      System.err.println("stream stderr " + i);
      System.err.flush();
    }
  }

  private static Map<String, String> options(String[] args) {
    Map<String, String> options = new HashMap<>();
    for (int i = 0; i + 1 < args.length; i++) {
      if (args[i].startsWith("--")) {
        options.put(args[i], args[i + 1]);
      }
    }
    return options;
  }

  private static void line(String text) {
    String stamped = "[" + LocalDateTime.now() + "] " + text;
    System.out.println(stamped);
    log.println(stamped);
  }

  private static boolean assetsPresent(Map<String, String> options) throws IOException {
    String assetsDir = options.get("--assetsDir");
    String index = options.get("--assetIndex");
    if (assetsDir == null || index == null) {
      line("missing --assetsDir or --assetIndex");
      return false;
    }
    Path root = Paths.get(assetsDir);
    Path indexFile = root.resolve("indexes").resolve(index + ".json");
    if (!Files.isRegularFile(indexFile)) {
      line("asset index missing: " + indexFile);
      return false;
    }
    Matcher m = OBJECT.matcher(Files.readString(indexFile, StandardCharsets.UTF_8));
    int count = 0;
    while (m.find()) {
      Path object = root.resolve("objects").resolve(m.group(1).substring(0, 2)).resolve(m.group(1));
      if (!Files.isRegularFile(object) || Files.size(object) != Long.parseLong(m.group(2))) {
        line("asset object missing or of the wrong size: " + object);
        return false;
      }
      count++;
    }
    line("assets: " + count + " objects present");
    return true;
  }

  private static boolean ticket(String port, String key) {
    try {
      TicketClient.Answer answer = TicketClient.request(Integer.parseInt(port), key);
      if (answer.granted()) {
        line("ticket: granted (" + answer.ticket.length() + " characters, expires " + answer.expiresAt + ")");
        return true;
      }
      line("ticket: refused with status " + answer.status + " and code " + answer.code);
    } catch (IOException | NumberFormatException e) {
      line("ticket: broker unreachable: " + e);
    }
    return false;
  }

  private static void waitForStop(Path gameDir, String port, String key) throws Exception {
    line("waiting for demo-stop");
    long deadline = System.currentTimeMillis() + 600_000;
    while (System.currentTimeMillis() < deadline) {
      if (Files.deleteIfExists(gameDir.resolve("demo-stop"))) {
        line("stop requested");
        return;
      }
      if (Files.deleteIfExists(gameDir.resolve("demo-ticket"))) {
        ticket(port, key);
      }
      Thread.sleep(100);
    }
    line("gave up waiting");
  }

  private static void crash(Path gameDir) throws Exception {
    Path reports = Files.createDirectories(gameDir.resolve("crash-reports"));
    String stamp = LocalDateTime.now().format(DateTimeFormatter.ofPattern("yyyy-MM-dd_HH.mm.ss"));
    Path report = reports.resolve("crash-" + stamp + "-client.txt");
    StringWriter trace = new StringWriter();
    new IllegalStateException("crash requested by the server").printStackTrace(new PrintWriter(trace));
    List<String> lines = new ArrayList<>();
    lines.add("---- Quillmor Demo Crash Report ----");
    lines.add("Time: " + LocalDateTime.now());
    lines.add("Description: Requested crash");
    lines.add("");
    lines.add(trace.toString());
    lines.add("-- System Details --");
    lines.add("user.name=" + System.getProperty("user.name"));
    lines.add("user.home=" + System.getProperty("user.home"));
    lines.add("Game directory: " + gameDir);
    Files.write(report, lines, StandardCharsets.UTF_8);
    line("crash report written to " + report);
    line("crashing the JVM on request");
    log.flush();
    // A write through a null address is a fatal error of the JVM, which leaves hs_err_pid<pid>.log
    // in the working directory, as a native crash of the game would.
    Class<?> unsafeClass = Class.forName("sun.misc.Unsafe");
    Field field = unsafeClass.getDeclaredField("theUnsafe");
    field.setAccessible(true);
    Object unsafe = field.get(null);
    Method putAddress = unsafeClass.getMethod("putAddress", long.class, long.class);
    putAddress.invoke(unsafe, 0L, 0L);
    line("still alive after the crash request");
    System.exit(1);
  }
}
