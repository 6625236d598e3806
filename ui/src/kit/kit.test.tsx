// @vitest-environment jsdom
import { render, screen } from "@testing-library/react";
import userEvent from "@testing-library/user-event";
import type { ComponentProps } from "react";
import { describe, expect, it, vi } from "vitest";
import "../testing-dom";
import { Alert, AnimatedAlert, Button, Form, Select, Spinner, TextField } from ".";

const captured = vi.hoisted(() => ({ selectChange: undefined as ((key: unknown) => void) | undefined }));
vi.mock("react-aria-components", async (original) => {
  const aria = await original<typeof import("react-aria-components")>();
  return {
    ...aria,
    Select: (props: ComponentProps<typeof aria.Select>) => {
      captured.selectChange = props.onChange as (key: unknown) => void;
      return <aria.Select {...props} />;
    },
  };
});

describe("Alert", () => {
  it.each([
    ["info", "status"],
    ["success", "status"],
    ["warning", "alert"],
    ["danger", "alert"],
  ] as const)("of tone %s is announced as %s", (tone, role) => {
    render(
      <Alert tone={tone} title="Title" action={<button>Act</button>}>
        Body
      </Alert>,
    );
    const alert = screen.getByRole(role);
    expect(alert).toHaveAttribute("data-tone", tone);
    expect(alert).toHaveTextContent("TitleBodyAct");
  });

  it("animated: shows while a message is set", async () => {
    const { rerender } = render(<AnimatedAlert message="Broken" />);
    expect(screen.getByRole("alert")).toHaveTextContent("Broken");
    rerender(<AnimatedAlert message={undefined} />);
    await vi.waitFor(() => expect(screen.queryByRole("alert")).toBeNull());
  });
});

describe("Button", () => {
  it("while pending shows a spinner and ignores presses, and does not submit its form", async () => {
    const onPress = vi.fn();
    const onSubmit = vi.fn((e: { preventDefault(): void }) => e.preventDefault());
    render(
      <Form onSubmit={onSubmit}>
        <Button isPending onPress={onPress}>
          Go
        </Button>
        <Button type="submit" isPending>
          Send
        </Button>
      </Form>,
    );
    const go = screen.getByRole("button", { name: /Go/ });
    expect(go).toHaveAttribute("data-pending", "true");
    await userEvent.click(go);
    await userEvent.click(screen.getByRole("button", { name: /Send/ }));
    expect(onPress).not.toHaveBeenCalled();
    expect(onSubmit).not.toHaveBeenCalled();
  });

  it("reacts to a press when enabled, not when disabled", async () => {
    const onPress = vi.fn();
    const { rerender } = render(<Button onPress={onPress}>Go</Button>);
    await userEvent.click(screen.getByRole("button", { name: "Go" }));
    rerender(
      <Button onPress={onPress} isDisabled>
        Go
      </Button>,
    );
    await userEvent.click(screen.getByRole("button", { name: "Go" }));
    expect(onPress).toHaveBeenCalledOnce();
  });
});

describe("Select", () => {
  const options = [
    { id: "none", label: "None" },
    { id: "5", label: "Five" },
  ];

  it("reports the chosen id, and never a change without one", async () => {
    const onChange = vi.fn();
    render(<Select label="Speed" options={options} value="none" onChange={onChange} />);
    await userEvent.click(screen.getByRole("button", { name: /Speed/ }));
    await userEvent.click(screen.getByRole("option", { name: "Five" }));
    captured.selectChange?.(null);
    expect(onChange.mock.calls).toEqual([["5"]]);
  });
});

describe("Spinner", () => {
  it("is a labelled status with a label and hidden without one", () => {
    render(
      <>
        <Spinner label="Loading" />
        <Spinner />
      </>,
    );
    expect(screen.getByRole("status", { name: "Loading" })).toBeInTheDocument();
    expect(screen.getAllByRole("status", { hidden: true })).toHaveLength(1);
  });
});

describe("TextField", () => {
  it("takes at most its length and is named by its label", async () => {
    render(<TextField label="Comment" name="comment" maxLength={5} />);
    const input = screen.getByRole("textbox", { name: "Comment" });
    await userEvent.type(input, "abcdefgh");
    expect(input).toHaveValue("abcde");
    expect(input).toHaveAttribute("name", "comment");
  });
});
