package com.quillmor.demo.net;

import java.io.ByteArrayOutputStream;
import java.io.IOException;
import java.io.InputStream;
import java.io.OutputStream;
import java.net.InetAddress;
import java.net.InetSocketAddress;
import java.net.Socket;
import java.nio.charset.StandardCharsets;
import java.util.regex.Matcher;
import java.util.regex.Pattern;

/** Asks the launcher's loopback broker for a game ticket, speaking plain HTTP/1.1 on a socket. */
public final class TicketClient {
  private static final Pattern TICKET = Pattern.compile("\"ticket\"\\s*:\\s*\"([^\"]*)\"");
  private static final Pattern EXPIRES = Pattern.compile("\"expiresAt\"\\s*:\\s*\"([^\"]*)\"");
  private static final Pattern CODE = Pattern.compile("\"code\"\\s*:\\s*\"([^\"]*)\"");

  /** The broker's answer: its status, and the ticket or the refusal code it carried. */
  public static final class Answer {
    public final int status;
    public final String ticket;
    public final String expiresAt;
    public final String code;

    Answer(int status, String body) {
      this.status = status;
      this.ticket = find(TICKET, body);
      this.expiresAt = find(EXPIRES, body);
      this.code = find(CODE, body);
    }

    public boolean granted() {
      return status == 200 && ticket != null && !ticket.isEmpty();
    }
  }

  private TicketClient() {}

  private static String find(Pattern pattern, String body) {
    Matcher m = pattern.matcher(body);
    return m.find() ? m.group(1) : null;
  }

  public static Answer request(int port, String key) throws IOException {
    try (Socket socket = new Socket()) {
      socket.connect(new InetSocketAddress(InetAddress.getByName("127.0.0.1"), port), 5000);
      socket.setSoTimeout(60000);
      String head = "POST /v1/ticket HTTP/1.1\r\n"
          + "Host: 127.0.0.1:" + port + "\r\n"
          + "Authorization: Bearer " + key + "\r\n"
          + "Content-Length: 0\r\n"
          + "Connection: close\r\n\r\n";
      OutputStream out = socket.getOutputStream();
      out.write(head.getBytes(StandardCharsets.US_ASCII));
      out.flush();
      InputStream in = socket.getInputStream();
      ByteArrayOutputStream received = new ByteArrayOutputStream();
      byte[] buffer = new byte[4096];
      for (int n; (n = in.read(buffer)) >= 0; ) {
        received.write(buffer, 0, n);
      }
      String text = received.toString(StandardCharsets.UTF_8);
      int lineEnd = text.indexOf("\r\n");
      int bodyStart = text.indexOf("\r\n\r\n");
      if (lineEnd < 0 || bodyStart < 0) {
        throw new IOException("incomplete answer from the broker");
      }
      String[] statusLine = text.substring(0, lineEnd).split(" ", 3);
      if (statusLine.length < 2) {
        throw new IOException("malformed status line from the broker");
      }
      return new Answer(Integer.parseInt(statusLine[1]), text.substring(bodyStart + 4));
    }
  }
}
